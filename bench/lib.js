'use strict';
// Finds the gifsmith module to measure: this checkout, or the one that GIFSMITH_DIR names
// (another worktree whose classes are further along, for example).
const path = require('path');

const ROOT = path.resolve(__dirname, '..');

/** { dir, lib, error }: lib is the module's exports, or null with the loader's error. */
function loadGifsmith() {
  const dir = path.resolve(process.env.GIFSMITH_DIR || ROOT);
  try {
    return { dir, lib: require(dir), error: null };
  } catch (err) {
    return { dir, lib: null, error: err };
  }
}

/** The animation helpers (gifsmith/animation) of the same checkout: { dir, lib, error }. */
function loadAnimation() {
  const dir = path.resolve(process.env.GIFSMITH_DIR || ROOT);
  try {
    return { dir, lib: require(path.join(dir, 'animation.js')), error: null };
  } catch (err) {
    return { dir, lib: null, error: err };
  }
}

/** The first of `names` that the module does not export as a class, or null. */
function missingClass(lib, names) {
  if (!lib) return names[0];
  return names.find((name) => typeof lib[name] !== 'function') || null;
}

module.exports = { ROOT, loadGifsmith, loadAnimation, missingClass };
