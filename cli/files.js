'use strict';
// Reading and writing files with errors that name the file in one line.
const fs = require('node:fs');
const { CliError, firstLine } = require('./errors');

const reasons = {
  ENOENT: 'no such file',
  EISDIR: 'is a directory',
  EACCES: 'permission denied',
  ENOTDIR: 'a part of the path is not a directory',
};

function describe(err) {
  return reasons[err.code] || firstLine(err);
}

function readFile(command, file) {
  try {
    return fs.readFileSync(file);
  } catch (err) {
    throw new CliError(`${command}: ${file}: ${describe(err)}`);
  }
}

function writeFile(command, file, bytes) {
  try {
    fs.writeFileSync(file, bytes);
  } catch (err) {
    const reason = err.code === 'ENOENT' ? 'its folder does not exist' : describe(err);
    throw new CliError(`${command}: cannot write ${file}: ${reason}`);
  }
}

function makeDir(command, dir) {
  try {
    fs.mkdirSync(dir, { recursive: true });
  } catch (err) {
    throw new CliError(`${command}: cannot create the folder ${dir}: ${describe(err)}`);
  }
}

// A GIF starts with GIF87a or GIF89a; checked here so that the message says so plainly.
function readGif(command, file) {
  const bytes = readFile(command, file);
  const signature = bytes.subarray(0, 6).toString('latin1');
  if (signature !== 'GIF87a' && signature !== 'GIF89a') throw new CliError(`${command}: ${file}: not a GIF file`);
  return bytes;
}

module.exports = { readFile, writeFile, makeDir, readGif };
