// Replays every input that ever made a fuzz target fail (test/crashers/<target>/) through the
// same check the target runs, so that a fixed fault stays fixed. In a sanitizer build the
// replay also catches the memory errors and undefined behaviour those inputs once caused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "../../fuzz/animation_check.h"
#include "../../fuzz/decoder_state_check.h"
#include "../../fuzz/encoder_roundtrip_check.h"
#include "../../fuzz/frame_encoding_check.h"
#include "../../fuzz/gif_reader_check.h"
#include "../../fuzz/hex_check.h"
#include "../../fuzz/lossy_lzw_check.h"
#include "../../fuzz/lzw_decoder_check.h"
#include "../../fuzz/neuquant_check.h"
#include "../../fuzz/optimize_check.h"
#include "../../fuzz/quantize_check.h"

namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;  // the fuzz target, and the folder of its saved inputs
  std::string (*check)(std::span<const uint8_t>);
};

const Target kTargets[] = {
    {"gif_reader", &gifsmith::fuzz::reader::check},
    {"lzw_decoder", &gifsmith::fuzz::lzw::check},
    {"encoder_roundtrip", &gifsmith::fuzz::roundtrip::check},
    {"hex", &gifsmith::fuzz::hexcheck::check},
    {"neuquant", &gifsmith::fuzz::neuquant::check},
    {"animation", &gifsmith::fuzz::anim::check},
    {"frame_encoding", &gifsmith::fuzz::frameenc::check},
    {"decoder_state", &gifsmith::fuzz::decoderstate::check},
    {"quantize", &gifsmith::fuzz::quantize::check},
    {"lossy_lzw", &gifsmith::fuzz::lossylzw::check},
    {"optimize", &gifsmith::fuzz::optimizecheck::check},
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

std::vector<uint8_t> readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class Crashers : public ::testing::TestWithParam<Target> {};

TEST_P(Crashers, EverySavedInputPassesItsCheck) {
  const fs::path dir = fs::path(GIFSMITH_SOURCE_DIR) / "test" / "crashers" / GetParam().name;
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no saved inputs for " << GetParam().name;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  ASSERT_FALSE(files.empty()) << dir << " exists but holds no inputs";
  for (const fs::path& file : files) {
    const std::vector<uint8_t> bytes = readFile(file);
    EXPECT_EQ(GetParam().check(bytes), "") << file.filename();
  }
}

INSTANTIATE_TEST_SUITE_P(FuzzTargets, Crashers, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& target) { return std::string(target.param.name); });

}  // namespace
