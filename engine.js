'use strict';
// The native engine classes behind the package's own JavaScript entries (not part of the public
// API). index.js loads the addon and keeps the engine on its module record.
const main = require.resolve('./index.js');
require(main);

module.exports = require.cache[main].gifsmithEngine;
