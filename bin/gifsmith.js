#!/usr/bin/env node
'use strict';
// The gifsmith command: one file per command under cli/. Every error ends the command with one
// line on stderr and a non-zero status (2 for a bad command line, 1 otherwise), never a stack.
const path = require('node:path');
const { CliError, firstLine } = require('../cli/errors');

const commands = {
  info: () => require('../cli/info'),
  frames: () => require('../cli/frames'),
  make: () => require('../cli/make'),
  optimize: () => require('../cli/optimize'),
  build: () => require('../cli/build'),
};

function usage() {
  const lines = Object.keys(commands).map((name) => `  ${name.padEnd(10)}${commands[name]().summary}`);
  return `usage: gifsmith COMMAND [OPTIONS] [ARGS]

Commands:
${lines.join('\n')}

gifsmith COMMAND --help shows a command's options. gifsmith --version prints the version.`;
}

const io = {
  out: (text) => void process.stdout.write(`${text}\n`),
  err: (text) => void process.stderr.write(`${text}\n`),
  // The addon is loaded only by the commands that need it, so that `gifsmith build` works
  // where it is missing.
  gifsmith: () => require(path.join(__dirname, '..', 'index.js')),
};

function main(argv) {
  const [name, ...rest] = argv;
  if (name === undefined) {
    io.err('gifsmith: no command given (try gifsmith --help)');
    return 2;
  }
  if (name === '--help' || name === '-h' || name === 'help') {
    io.out(usage());
    return 0;
  }
  if (name === '--version' || name === '-v') {
    io.out(require('../package.json').version);
    return 0;
  }
  if (!Object.prototype.hasOwnProperty.call(commands, name)) {
    io.err(`gifsmith: unknown command '${name}' (commands: ${Object.keys(commands).join(', ')}; try gifsmith --help)`);
    return 2;
  }
  try {
    const status = commands[name]().run(rest, io);
    return typeof status === 'number' ? status : 0;
  } catch (err) {
    if (err instanceof CliError) {
      io.err(`gifsmith ${err.message}`);
      return err.usage ? 2 : 1;
    }
    // The addon's and Node's own errors: their first line, with the command for context.
    io.err(`gifsmith ${name}: ${firstLine(err).replace(/^gifsmith: /, '')}`);
    return 1;
  }
}

process.exitCode = main(process.argv.slice(2));
