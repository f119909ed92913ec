'use strict';
// Runs dist/gifsmith.wasm under emnapi (Node-API in JavaScript) and hands out the module's exports
// object. Shared by the Node.js entry (wasm.js) and the browser entry (wasm.browser.mjs, which
// gets this file through dist/wasm-runtime.mjs): it uses no Node.js built-in and no require.
//
// What it adds to emnapi:
//   - the four WASI calls the C library makes (writes to stderr; there are no files);
//   - gifsmith.out_of_memory, which operator new calls when the heap cannot grow
//     (src/wasm/heap.cpp). It throws; every entry into WebAssembly goes through guard() below,
//     which puts back the stack pointer the unwound frames had moved and turns the throw into
//     the native build's error: Error "out of memory", code "GenericFailure";
//   - traps (a WebAssembly.RuntimeError: a C++ abort, an access out of bounds). The heap may be
//     inconsistent after one, so the instance is retired: the call that trapped throws, and
//     onTrap lets the entry make a new instance for the calls after it.

const OUT_OF_MEMORY = 'out of memory';

class OutOfMemorySignal {}

function statusError(message, code, cause) {
  const err = new Error(message, cause === undefined ? undefined : { cause });
  err.code = code;
  return err;
}

// The WASI calls of wasi-libc that the module links: stdio on fds 1 and 2, nothing else.
function wasiImports(getMemory, writeText) {
  const ERRNO_BADF = 8;
  const ERRNO_SPIPE = 70;
  const decoder = typeof TextDecoder === 'function' ? new TextDecoder() : null;
  return {
    fd_write(fd, iovs, iovsLen, written) {
      const view = new DataView(getMemory().buffer);
      let total = 0;
      let text = '';
      for (let i = 0; i < iovsLen; i++) {
        const base = view.getUint32(iovs + i * 8, true);
        const length = view.getUint32(iovs + i * 8 + 4, true);
        const bytes = new Uint8Array(getMemory().buffer, base, length);
        text += decoder ? decoder.decode(bytes, { stream: true }) : String.fromCharCode(...bytes);
        total += length;
      }
      if (fd !== 1 && fd !== 2) return ERRNO_BADF;
      writeText(fd, text);
      view.setUint32(written, total, true);
      return 0;
    },
    fd_seek() {
      return ERRNO_SPIPE;
    },
    fd_close() {
      return ERRNO_BADF;
    },
  };
}

// options: { source: a WebAssembly.Module (sync) or bytes/Response/Promise (async),
//            emnapiCore, emnapiRuntime, writeText(fd, text), onTrap(error) }
// Returns { exports, engine } (a promise of it when options.async).
function instantiate(options) {
  const { emnapiCore, emnapiRuntime, writeText, onTrap } = options;
  let memory = null;
  let stackPointer = null;
  let trapped = null;
  const wrapped = new Map();

  function outOfMemory() {
    return statusError(OUT_OF_MEMORY, 'GenericFailure');
  }

  // Every call from JavaScript into the module's functions (methods, getters, constructors,
  // finalisers) passes through here, nested calls included.
  function guard(fn) {
    return function guarded() {
      if (trapped) throw statusError(`gifsmith: this WebAssembly instance has stopped (${trapped.message}); ` +
        'objects made before that cannot be used any more', 'GenericFailure', trapped);
      const sp = stackPointer.value;
      try {
        return fn.apply(this, arguments);
      } catch (err) {
        if (err instanceof OutOfMemorySignal) {
          stackPointer.value = sp;
          throw outOfMemory();
        }
        if (typeof WebAssembly.RuntimeError === 'function' && err instanceof WebAssembly.RuntimeError) {
          trapped = err;
          const thrown = statusError(`gifsmith: the WebAssembly module stopped: ${err.message}`, 'GenericFailure', err);
          if (typeof onTrap === 'function') onTrap(thrown);
          throw thrown;
        }
        // A JavaScript exception that unwound WebAssembly frames (emnapi's own "Out of memory"
        // when it cannot copy a buffer into the heap): the frames are gone, the stack is not.
        stackPointer.value = sp;
        if (err instanceof Error && err.message === 'Out of memory') throw outOfMemory();
        throw err;
      }
    };
  }

  function guardedTable(table) {
    const proxy = Object.create(WebAssembly.Table.prototype);
    Object.defineProperty(proxy, 'get', {
      value(index) {
        let fn = wrapped.get(index);
        if (fn === undefined) {
          const target = table.get(index);
          fn = typeof target === 'function' ? guard(target) : target;
          wrapped.set(index, fn);
        }
        return fn;
      },
    });
    Object.defineProperty(proxy, 'length', { get: () => table.length });
    return proxy;
  }

  const settings = {
    context: emnapiRuntime.createContext(),
    filename: 'gifsmith.wasm',
    getTable: (exports) => guardedTable(exports.__indirect_function_table),
    overwriteImports(importObject) {
      importObject.gifsmith = {
        out_of_memory() {
          throw new OutOfMemorySignal();
        },
      };
      importObject.wasi_snapshot_preview1 = wasiImports(() => memory, writeText);
      return importObject;
    },
    beforeInit({ instance }) {
      memory = instance.exports.memory;
      stackPointer = instance.exports.__stack_pointer;
      instance.exports._initialize();
    },
  };

  const finish = ({ napiModule }) => {
    const exports = napiModule.exports;
    const ENGINE_PROPERTY = '__gifsmithEngine';
    const engine = exports[ENGINE_PROPERTY];
    delete exports[ENGINE_PROPERTY];
    return { exports, engine };
  };
  if (options.async) return emnapiCore.instantiateNapiModule(options.source, settings).then(finish);
  return finish(emnapiCore.instantiateNapiModuleSync(options.source, settings));
}

module.exports = { instantiate };
