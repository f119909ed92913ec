#include "core/codec/gif_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/common/catch_bad_alloc.h"
#include "core/codec/pixel_output.h"

namespace gifsmith::codec {
namespace {

enum : uint8_t {
  kExtensionIntroducer = 0x21,
  kImageSeparator = 0x2C,
  kTrailer = 0x3B,
  kGraphicControlLabel = 0xF9,
  kApplicationLabel = 0xFF,
  kCommentLabel = 0xFE,
  kPlainTextLabel = 0x01,
};

constexpr size_t kScreenDescriptorEnd = 13;  // signature (6) + logical screen descriptor (7)
constexpr size_t kImageDescriptorSize = 9;   // after the separator byte
constexpr size_t kGraphicControlSize = 4;
// Joined image data goes to the LZW decoder in windows of this size, so that a frame's data is
// never copied whole and the decoder's inner loop runs long between refills.
constexpr size_t kWindowSize = 32 * 1024;

inline uint16_t readLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Bytes of a colour table whose size field is `sizeBits` (the low three bits of the flags).
inline size_t colorTableBytes(uint8_t flags) { return size_t(3) << ((flags & 7) + 1); }

inline bool isKnownExtension(uint8_t label) {
  return label == kGraphicControlLabel || label == kApplicationLabel || label == kCommentLabel ||
         label == kPlainTextLabel;
}

}  // namespace

GifReader::GifReader(std::vector<uint8_t> owned, std::span<const uint8_t> data, const DecodeSettings& settings)
    : owned_(std::move(owned)),
      data_(data.data() != nullptr ? data : std::span<const uint8_t>(owned_)),
      settings_(settings) {}

Result<std::unique_ptr<GifReader>> GifReader::openReader(std::unique_ptr<GifReader> reader) {
  if (auto fault = reader->readHeaderPart()) return readError(*fault);
  return reader;
}

Result<std::unique_ptr<GifReader>> GifReader::open(std::vector<uint8_t> data, const DecodeSettings& settings) {
  GIFSMITH_TRY { return openReader(std::unique_ptr<GifReader>(new GifReader(std::move(data), {}, settings))); }
  GIFSMITH_CATCH_BAD_ALLOC { return readError(ReadFault::OutOfMemory); }
}

Result<std::unique_ptr<GifReader>> GifReader::openBorrowed(std::span<const uint8_t> data,
                                                           const DecodeSettings& settings) {
  // A stream of no bytes still gets a non-null view, so that the reader does not take its own
  // (empty) vector for it.
  static constexpr uint8_t kNothing = 0;
  if (data.data() == nullptr) data = std::span<const uint8_t>(&kNothing, 0);
  GIFSMITH_TRY { return openReader(std::unique_ptr<GifReader>(new GifReader({}, data, settings))); }
  GIFSMITH_CATCH_BAD_ALLOC { return readError(ReadFault::OutOfMemory); }
}

std::optional<ReadFault> GifReader::readHeaderPart() {
  const auto in = input();
  if (in.size() < 6) return ReadFault::UnexpectedEof;
  if (std::memcmp(in.data(), "GIF8", 4) != 0 || (in[4] != '7' && in[4] != '9') || in[5] != 'a')
    return ReadFault::MalformedHeader;
  if (in.size() < kScreenDescriptorEnd) return ReadFault::UnexpectedEof;
  screenWidth_ = readLe16(&in[6]);
  screenHeight_ = readLe16(&in[8]);
  const uint8_t flags = in[10];
  const uint8_t background = in[11];
  pos_ = kScreenDescriptorEnd;
  if (flags & 0x80) {
    const size_t bytes = colorTableBytes(flags);
    if (in.size() - pos_ < bytes) return ReadFault::UnexpectedEof;
    const std::span<const uint8_t> table = in.subspan(pos_, bytes);
    globalPalette_.emplace(table.begin(), table.end());
    pos_ += bytes;
  }
  if (!globalPalette_ || background < globalPalette_->size() / 3) background_ = background;

  // The header part ends at the first block that is not an extension; that block is left for
  // the first frame read.
  for (;;) {
    if (pos_ >= in.size()) return ReadFault::UnexpectedEof;
    if (in[pos_] != kExtensionIntroducer) return std::nullopt;
    if (auto fault = readExtension(/*inHeaderPart=*/true)) return fault;
  }
}

std::optional<ReadFault> GifReader::readExtension(bool inHeaderPart) {
  const auto in = input();
  size_t p = pos_ + 1;
  if (p >= in.size()) return ReadFault::UnexpectedEof;
  const uint8_t label = in[p++];
  if (!isKnownExtension(label)) return ReadFault::UnknownBlock;
  if (p >= in.size()) return ReadFault::UnexpectedEof;
  uint8_t length = in[p++];
  if (label == kGraphicControlLabel && length != kGraphicControlSize) return ReadFault::ControlExtensionLength;

  // The bytes collected are the first length byte and every data byte; later length bytes do
  // not count. Only the start of an application extension's data is kept (for the loop count).
  uint64_t collected = 1;
  Control control;
  uint8_t application[14];
  size_t applicationBytes = 0;
  bool firstBlock = true;
  while (length != 0) {
    if (limitExceeded(collected + length)) return ReadFault::MemoryLimit;
    if (in.size() - p < length) return ReadFault::UnexpectedEof;
    const uint8_t* block = &in[p];
    if (label == kGraphicControlLabel && firstBlock) {
      const uint8_t fields = block[0];
      const uint8_t disposal = (fields >> 2) & 7;
      control.dispose = disposal <= 3 ? Disposal(disposal) : Disposal::Any;
      control.needsUserInput = (fields & 2) != 0;
      control.delay = readLe16(block + 1);
      if (fields & 1) control.transparent = block[3];
    } else if (label == kApplicationLabel && applicationBytes < sizeof application) {
      const size_t take = std::min<size_t>(sizeof application - applicationBytes, length);
      std::memcpy(application + applicationBytes, block, take);
      applicationBytes += take;
    }
    collected += length;
    p += length;
    firstBlock = false;
    if (p >= in.size()) return ReadFault::UnexpectedEof;
    length = in[p++];
  }

  pos_ = p;
  extensionBytes_ = collected;
  if (label == kGraphicControlLabel) control_ = control;
  // NETSCAPE2.0, sub-block id 1, then the count: only the header part's blocks set the repeat,
  // and the last of them wins.
  if (inHeaderPart && label == kApplicationLabel && applicationBytes == sizeof application &&
      std::memcmp(application, "NETSCAPE2.0", 11) == 0 && application[11] == 1) {
    const uint16_t count = readLe16(application + 12);
    repeat_ = Repeat{count == 0, count};
  }
  return std::nullopt;
}

std::optional<ReadFault> GifReader::skipUnknownBlock() {
  // The byte after the introducer is taken as the length of a first sub-block. The data counts
  // against the memory limit together with that of the most recent extension block.
  const auto in = input();
  size_t p = pos_ + 1;
  uint64_t collected = extensionBytes_;
  for (;;) {
    if (p >= in.size()) return ReadFault::UnexpectedEof;
    const uint8_t length = in[p++];
    if (length == 0) break;
    if (limitExceeded(collected + length)) return ReadFault::MemoryLimit;
    if (in.size() - p < length) return ReadFault::UnexpectedEof;
    collected += length;
    p += length;
  }
  pos_ = p;
  extensionBytes_ = collected;
  return std::nullopt;
}

std::optional<ReadFault> GifReader::readImageDescription() {
  const auto in = input();
  size_t p = pos_ + 1;
  if (in.size() - p < kImageDescriptorSize) return ReadFault::UnexpectedEof;
  const uint16_t left = readLe16(&in[p]);
  const uint16_t top = readLe16(&in[p + 2]);
  const uint16_t width = readLe16(&in[p + 4]);
  const uint16_t height = readLe16(&in[p + 6]);
  const uint8_t flags = in[p + 8];
  p += kImageDescriptorSize;
  if (settings_.checkFrameConsistency &&
      (width > screenWidth_ || left > screenWidth_ - width || height > screenHeight_ || top > screenHeight_ - height))
    return ReadFault::FrameOutOfBounds;

  size_t paletteStart = 0, paletteBytes = 0;
  if (flags & 0x80) {
    paletteBytes = colorTableBytes(flags);
    if (in.size() - p < paletteBytes) return ReadFault::UnexpectedEof;
    paletteStart = p;
    p += paletteBytes;
  }
  if (p >= in.size()) return ReadFault::UnexpectedEof;
  const uint8_t minCodeSize = in[p++];
  if (minCodeSize < 1 || minCodeSize > 11) return ReadFault::InvalidMinCodeSize;

  // Everything read: this is now the current frame.
  current_ = DecodedFrame{};
  current_.left = left;
  current_.top = top;
  current_.width = width;
  current_.height = height;
  current_.interlaced = (flags & 0x40) != 0;
  if (paletteBytes != 0) {
    const std::span<const uint8_t> table = in.subspan(paletteStart, paletteBytes);
    current_.palette.emplace(table.begin(), table.end());
  }
  controlOfCurrent_ = control_;
  if (control_) {
    current_.delay = control_->delay;
    current_.dispose = control_->dispose;
    current_.transparent = control_->transparent;
    current_.needsUserInput = control_->needsUserInput;
    control_.reset();
  }
  image_ = ImageData{minCodeSize, SubBlockCursor(p), ImageData::Lzw::NotStarted};
  phase_ = Phase::ImageData;
  return std::nullopt;
}

std::optional<ReadFault> GifReader::advanceToImage(bool& atTrailer) {
  atTrailer = false;
  if (phase_ == Phase::ImageData) {
    if (auto fault = passImageData()) return fault;
  }
  const auto in = input();
  for (;;) {
    if (pos_ >= in.size()) return ReadFault::UnexpectedEof;
    switch (in[pos_]) {
      case kExtensionIntroducer:
        if (auto fault = readExtension(/*inHeaderPart=*/false)) return fault;
        break;
      case kImageSeparator: return readImageDescription();
      case kTrailer:
        ++pos_;
        phase_ = Phase::Ended;
        atTrailer = true;
        return std::nullopt;
      default:
        if (!settings_.allowUnknownBlocks) return ReadFault::UnknownBlock;
        if (auto fault = skipUnknownBlock()) return fault;
        break;
    }
  }
}

size_t GifReader::feedWindow() {
  if (window_.empty()) window_.resize(kWindowSize);
  const size_t n = image_.cursor.read(input(), window_.data(), window_.size());
  lzw_.feed(window_.data(), n);
  return n;
}

std::optional<ReadFault> GifReader::passImageData() {
  // Without the end-code check this is a plain walk over the sub-blocks. With it, the data
  // that no decode has read yet goes through the LZW decoder, storing nothing, so that the end
  // code is found wherever it lies.
  if (settings_.checkLzwEndCode && image_.lzw != ImageData::Lzw::SawEnd) {
    if (image_.lzw == ImageData::Lzw::NotStarted) {
      lzw_.begin(image_.minCodeSize);
      image_.lzw = ImageData::Lzw::Running;
    }
    while (image_.lzw == ImageData::Lzw::Running) {
      const LzwStop stop = lzw_.drain();
      if (stop == LzwStop::EndCode) {
        image_.lzw = ImageData::Lzw::SawEnd;
      } else if (stop == LzwStop::InvalidCode) {
        image_.lzw = ImageData::Lzw::Failed;
      } else if (feedWindow() == 0) {
        if (image_.cursor.state() == SubBlockCursor::State::Eof) return ReadFault::UnexpectedEof;
        return ReadFault::NoEndCode;
      }
    }
  }
  if (!image_.cursor.skipToEnd(input())) return ReadFault::UnexpectedEof;
  // A decoder that met a bad code can make no progress towards the end code.
  if (settings_.checkLzwEndCode && image_.lzw == ImageData::Lzw::Failed) return ReadFault::NoEndCode;
  pos_ = image_.cursor.position();
  phase_ = Phase::Blocks;
  return std::nullopt;
}

std::optional<ReadFault> GifReader::decodeIndices(uint8_t* out, size_t count) {
  lzw_.begin(image_.minCodeSize);
  image_.lzw = ImageData::Lzw::Running;
  for (;;) {
    switch (lzw_.decode(out, count)) {
      case LzwStop::OutputFull: return std::nullopt;
      case LzwStop::NeedInput:
        if (feedWindow() != 0) break;
        if (image_.cursor.state() == SubBlockCursor::State::Eof) return ReadFault::UnexpectedEof;
        return settings_.checkLzwEndCode ? ReadFault::NoEndCode : ReadFault::ImageTruncated;
      case LzwStop::EndCode: image_.lzw = ImageData::Lzw::SawEnd; return ReadFault::ImageTruncated;
      case LzwStop::InvalidCode: image_.lzw = ImageData::Lzw::Failed; return ReadFault::InvalidLzwCode;
    }
  }
}

std::optional<ReadFault> GifReader::decodePixels(uint8_t* buffer, bool fresh) {
  const size_t pixels = size_t(current_.width) * current_.height;
  const bool rgba = settings_.colorOutput == ColorOutput::Rgba;
  // `buffer` has room for the whole frame and may be uninitialised: every byte is written
  // before the frame is handed out, whatever the stream holds (a frame that stops short fails).
  RgbaTable table;
  if (rgba) {
    const auto& palette = current_.palette ? *current_.palette : *globalPalette_;
    table = makeRgbaTable(palette, current_.transparent);
  }

  // RGBA output decodes the indices into the last quarter of the buffer and widens them in
  // place, so that no second buffer is needed. Interlaced rows arrive out of order: they are
  // decoded in stream order and put in display order where they lie before any widening.
  uint8_t* indices = rgba ? buffer + 3 * pixels : buffer;
  if (auto fault = decodeIndices(indices, pixels)) return fault;
  if (current_.interlaced) deinterlaceInPlace(indices, current_.width, current_.height);
  if (rgba && fresh) {
    expandIndicesInPlaceSplit(buffer, pixels, table);
  } else if (rgba) {
    expandIndicesInPlace(buffer, pixels, table);
  }
  return std::nullopt;
}

namespace {

// The space of readNextFrame() without one: the frame's own vector.
class VectorSpace final : public PixelSpace {
 public:
  uint8_t* room(size_t bytes) override {
    buffer.resize(bytes);
    return buffer.data();
  }
  std::vector<uint8_t> buffer;
};

}  // namespace

std::optional<ReadFault> GifReader::collectCompressed(PixelSpace& space, std::optional<DecodedFrame>& out) {
  // The minimum code size byte and the joined data, measured first so that the space is asked
  // once for the exact size and never beyond the limit.
  SubBlockCursor measure = image_.cursor;
  uint64_t dataBytes = 0;
  const auto in = input();
  const bool whole = measure.skipToEnd(in, &dataBytes);
  if (limitExceeded(1 + dataBytes)) return ReadFault::TooLarge;
  if (!whole) return ReadFault::UnexpectedEof;

  const size_t bytes = static_cast<size_t>(1 + dataBytes);
  uint8_t* buffer = space.room(bytes);
  if (buffer == nullptr) {
    DecodedFrame& frame = out.emplace(current_);
    frame.spaceBytes = bytes;
    frame.spaceRefused = true;
    return std::nullopt;
  }
  buffer[0] = image_.minCodeSize;
  SubBlockCursor cursor = image_.cursor;
  cursor.read(in, buffer + 1, static_cast<size_t>(dataBytes));
  cursor.skipToEnd(in);  // only the terminator is left

  if (settings_.checkLzwEndCode) {
    lzw_.begin(image_.minCodeSize);
    lzw_.feed(buffer + 1, static_cast<size_t>(dataBytes));
    const LzwStop stop = lzw_.drain();
    lzw_.feed(nullptr, 0);  // the buffer goes to the caller
    if (stop != LzwStop::EndCode) {
      // The data has been read to its end; a later call fails the same way.
      image_.cursor = cursor;
      image_.lzw = stop == LzwStop::InvalidCode ? ImageData::Lzw::Failed : ImageData::Lzw::Running;
      return ReadFault::NoEndCode;
    }
  }
  image_.cursor = cursor;
  pos_ = cursor.position();
  phase_ = Phase::Blocks;
  DecodedFrame& frame = out.emplace(current_);
  frame.spaceBytes = bytes;
  return std::nullopt;
}

std::optional<ReadFault> GifReader::readFrame(PixelSpace* space, std::optional<DecodedFrame>& out) {
  if (phase_ == Phase::Ended) return std::nullopt;
  // Kept to step back to when the space refuses the frame's bytes.
  std::optional<DecodedFrame> previous;
  if (space != nullptr) previous = current_;
  bool atTrailer = false;
  if (auto fault = advanceToImage(atTrailer)) return fault;
  if (atTrailer) return std::nullopt;
  const bool needsColours = space != nullptr && !settings_.skipFrameDecoding;
  if (!current_.palette && !globalPalette_ && (needsColours || !settings_.allowNoColorTable)) {
    return ReadFault::NoColorTable;
  }

  // Reading the image descriptor moved nothing but the phase (the position stays at its
  // separator), so stepping back is putting the phase, the frame and its control block back.
  auto stepBack = [&] {
    phase_ = Phase::Blocks;
    current_ = std::move(*previous);
    control_ = controlOfCurrent_;
  };

  if (space == nullptr) {
    out.emplace(current_);
    return std::nullopt;
  }
  if (settings_.skipFrameDecoding) {
    if (auto fault = collectCompressed(*space, out)) return fault;
    if (out && out->spaceRefused) stepBack();
    return std::nullopt;
  }
  const uint64_t pixels = uint64_t(current_.width) * current_.height;
  const uint64_t bytes = settings_.colorOutput == ColorOutput::Rgba ? pixels * 4 : pixels;
  const uint64_t counted = settings_.limitPixelsAsRgba ? pixels * 4 : bytes;
  if (limitExceeded(counted)) return ReadFault::TooLarge;
  // Where size_t has 32 bits (the WebAssembly build) an RGBA frame of 65535 x 65535 does not
  // fit the address space: the allocation could never be made.
  if (bytes > std::numeric_limits<size_t>::max()) return ReadFault::OutOfMemory;
  // A frame without pixels is complete as it is; its data is passed over by the next call.
  if (pixels != 0) {
    uint8_t* buffer = space->room(static_cast<size_t>(bytes));
    if (buffer == nullptr) {
      DecodedFrame& refused = out.emplace(current_);
      refused.spaceBytes = static_cast<size_t>(bytes);
      refused.spaceRefused = true;
      stepBack();
      return std::nullopt;
    }
    if (auto fault = decodePixels(buffer, space->roomIsFresh())) return fault;
  }
  DecodedFrame& frame = out.emplace(current_);
  frame.spaceBytes = static_cast<size_t>(bytes);
  frame.interlaced = false;
  return std::nullopt;
}

// A refused allocation leaves the reader as any other failure does: the block that failed is
// read again, or the image data passed over, by the next call.
FrameRead GifReader::readFrameCatching(bool withPixels, PixelSpace* space) {
  GIFSMITH_TRY {
    std::optional<DecodedFrame> frame;
    if (!withPixels) {
      if (auto fault = readFrame(nullptr, frame)) return readError(*fault);
      return frame;
    }
    if (space != nullptr) {
      if (auto fault = readFrame(space, frame)) return readError(*fault);
      return frame;
    }
    VectorSpace own;
    if (auto fault = readFrame(&own, frame)) return readError(*fault);
    if (frame) frame->buffer = std::move(own.buffer);
    return frame;
  }
  GIFSMITH_CATCH_BAD_ALLOC { return readError(ReadFault::OutOfMemory); }
}

FrameRead GifReader::nextFrameInfo() { return readFrameCatching(/*withPixels=*/false, nullptr); }

FrameRead GifReader::readNextFrame() { return readFrameCatching(/*withPixels=*/true, nullptr); }

FrameRead GifReader::readNextFrame(PixelSpace& space) { return readFrameCatching(/*withPixels=*/true, &space); }

uint32_t GifReader::lineLength() const {
  return uint32_t(current_.width) * (settings_.colorOutput == ColorOutput::Rgba ? 4 : 1);
}

uint32_t GifReader::bufferSize() const { return uint32_t(uint64_t(lineLength()) * current_.height); }

Result<std::span<const uint8_t>> GifReader::palette() const {
  if (current_.palette) return std::span<const uint8_t>(*current_.palette);
  if (globalPalette_) return std::span<const uint8_t>(*globalPalette_);
  return readError(ReadFault::NoColorTable);
}

}  // namespace gifsmith::codec
