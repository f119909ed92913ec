'use strict';
// Parses one command's arguments with util.parseArgs and checks the values that must be
// integers in a range, so that every command refuses a bad command line the same way, in one
// line that names the option.
const { parseArgs } = require('node:util');
const { usageError, firstLine } = require('./errors');

// spec.options: util.parseArgs options, plus for integer options { int: [min, max] } and for
// any option an optional `name` shown in messages. Returns { values, positionals }.
function parse(command, argv, spec) {
  const options = { help: { type: 'boolean', short: 'h' } };
  for (const [name, o] of Object.entries(spec.options || {})) {
    options[name] = { type: o.type || 'string', ...(o.short ? { short: o.short } : {}) };
  }
  // `--loop -1` means the value -1; parseArgs would take -1 for an option and refuse it.
  const args = [];
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i].startsWith('--') ? argv[i].slice(2) : null;
    if (name && spec.options?.[name]?.int && /^-\d/.test(argv[i + 1] ?? '')) args.push(`${argv[i]}=${argv[++i]}`);
    else args.push(argv[i]);
  }
  let parsed;
  try {
    parsed = parseArgs({ args, options, allowPositionals: true, strict: true });
  } catch (err) {
    // parseArgs explains itself in a sentence, sometimes with advice on a second line.
    const reason = firstLine(err).replace(/\. To specify a positional argument.*$/, '');
    throw usageError(`${command}: ${reason.charAt(0).toLowerCase()}${reason.slice(1)}`);
  }
  const values = { ...parsed.values };
  for (const [name, o] of Object.entries(spec.options || {})) {
    if (values[name] === undefined || !o.int) continue;
    values[name] = integer(command, `--${name}`, values[name], o.int, o.words);
  }
  return { values, positionals: parsed.positionals };
}

// An integer from min to max, or one of the given words (e.g. { forever: -1 }).
function integer(command, flag, text, [min, max], words = {}) {
  if (Object.prototype.hasOwnProperty.call(words, text)) return words[text];
  const alternatives = Object.keys(words).map((w) => `'${w}' or `).join('');
  if (!/^-?\d+$/.test(text) || Number(text) < min || Number(text) > max) {
    throw usageError(`${command}: ${flag} must be ${alternatives}an integer from ${min} to ${max}, not '${text}'`);
  }
  return Number(text);
}

module.exports = { parse };
