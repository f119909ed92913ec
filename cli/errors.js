'use strict';
// The one kind of error the commands throw on purpose. `usage` errors (a bad command line) exit
// with status 2, the others (a missing file, a file that is not a GIF) with status 1.
class CliError extends Error {
  constructor(message, { usage = false } = {}) {
    super(message);
    this.usage = usage;
  }
}

const usageError = (message) => new CliError(message, { usage: true });

// The first line of an error from elsewhere (Node, the addon), for one-line reports.
const firstLine = (err) => String(err && err.message ? err.message : err).split('\n')[0];

module.exports = { CliError, usageError, firstLine };
