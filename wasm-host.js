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
//   - memory pressure. The module reports the native memory each object holds
//     (napi_adjust_external_memory), and natively V8 collects sooner as that grows. emnapi can
//     only count the reports; JavaScript cannot pass them on to the collector. Objects
//     dropped by JavaScript then keep their share of the WebAssembly heap until a full
//     collection happens to run, which with small wrappers can take tens of thousands of
//     objects (hundreds of MB; the heap never shrinks, so its size is the largest such
//     backlog). Given a way to collect (options.collectGarbage; Node.js has one, browsers do
//     not), the host does what V8 does with native reports: a full collection once the
//     reported total has grown by 32 MiB, or by a quarter of the heap if that is more, since
//     the last one (pressureWatch). With it the heap stays near the largest amount alive at
//     once plus that allowance.

const OUT_OF_MEMORY = 'out of memory';

class OutOfMemorySignal {}

function statusError(message, code, cause) {
  const err = new Error(message, cause === undefined ? undefined : { cause });
  err.code = code;
  return err;
}

// The WASI calls of wasi-libc that the module links: stdio on fds 1 and 2, and the clock (the
// type tags of src/napi/instances.cpp mix in the time of the first construction); nothing else.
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
    // Nanoseconds as a 64-bit count: the monotonic clock (1) from performance.now() where there
    // is one, otherwise the time of day; the precision asked for is not needed.
    clock_time_get(id, precision, time) {
      const perf = typeof performance === 'object' && performance !== null ? performance : null;
      const ms = id === 1 && perf ? perf.timeOrigin + perf.now() : Date.now();
      new DataView(getMemory().buffer).setBigUint64(time, BigInt(Math.round(ms * 1e6)), true);
      return 0;
    },
    fd_close() {
      return ERRNO_BADF;
    },
  };
}

// options: { source: a WebAssembly.Module (sync) or bytes/Response/Promise (async),
//            emnapiCore, emnapiRuntime, writeText(fd, text), onTrap(error), collectGarbage() }
// Returns { exports, engine, heap } (a promise of it when options.async).
const PRESSURE_STEP = 32 * 1024 * 1024;

// Calls `collect` once the reported total has grown by PRESSURE_STEP, or by a quarter of the
// heap's size if that is more, above the lowest total since the last collection. The
// finalisers a collection schedules run a little later (emnapi runs them from a task) and
// lower the total and with it that base. The quarter keeps collections rare when much is
// alive: each costs a full marking of the JavaScript heap.
//
// A second collection before the current job has ended frees nothing: the finalisers of the
// first have not run yet, and no finaliser can run while JavaScript code runs on. So within
// one synchronous run of calls (a loop decoding every frame of a GIF) there is one collection;
// the growth reported after it is looked at again once the job ends, from a microtask, and
// collected then if it is over the step, so that what the loop dropped is not left waiting for
// a collection that might not come.
function pressureWatch(collect, heapSize) {
  let base = 0;
  let total = 0;
  let waiting = false;
  const over = () => total - base > Math.max(PRESSURE_STEP, heapSize() / 4);
  const run = () => {
    base = total;
    collect();
    waiting = true;
    Promise.resolve().then(() => {
      waiting = false;
      if (over()) run();
    });
  };
  return (amount) => {
    total = Number(amount);
    if (total < base) base = total;
    else if (!waiting && over()) run();
  };
}

// Where there is no Buffer (browsers), emnapi makes the module's byte results through this
// stand-in, and they are plain Uint8Arrays. emnapi calls `from` unbound, with an ArrayBuffer and
// optionally an offset and a length, and `alloc` with a size.
function PlainBytes() {
  throw new TypeError('PlainBytes is not a constructor');
}
PlainBytes.from = (buffer, byteOffset, length) => new Uint8Array(buffer, byteOffset, length);
PlainBytes.alloc = (size) => new Uint8Array(size);
PlainBytes.isBuffer = (value) => ArrayBuffer.isView(value);

// napi_create_buffer_copy as the module calls it (no pointer to the new bytes asked for), made
// with one copy: emnapi's own makes a zero-filled ArrayBuffer and then copies into it, which for
// the frames a decoder hands out is a second pass over every byte. Any other call, and any call
// made while an exception is pending, goes to emnapi's.
function bufferCopy(original, context, getMemory) {
  return function napi_create_buffer_copy(env, length, data, resultData, result) {
    const envObject = env && !resultData && result ? context.envStore.get(env) : undefined;
    if (!envObject || !envObject.tryCatch.isEmpty() || !envObject.canCallIntoJs()) {
      return original(env, length, data, resultData, result);
    }
    envObject.checkGCAccess();
    const start = data >>> 0;
    const size = length >>> 0;
    const memory = getMemory().buffer;
    const Bytes = context.feature.Buffer;
    // Node's Buffer has an uninitialised allocation of its own (a little faster than slice);
    // elsewhere the slice is the one copy.
    let buffer;
    if (typeof Bytes.allocUnsafeSlow === 'function') {
      buffer = Bytes.allocUnsafeSlow(size);
      buffer.set(new Uint8Array(memory, start, size));
    } else {
      buffer = Bytes.from(memory.slice(start, start + size));
    }
    new DataView(memory).setUint32(result >>> 0, context.addToCurrentScope(buffer).id, true);
    return envObject.clearLastError();
  };
}

function instantiate(options) {
  const { emnapiCore, emnapiRuntime, writeText, onTrap, collectGarbage } = options;
  let memory = null;
  let heapInUse = null;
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

  const context = emnapiRuntime.createContext(
    typeof collectGarbage === 'function' ? { onExternalMemoryChange: pressureWatch(collectGarbage, () => memory.buffer.byteLength) } : undefined
  );
  if (!context.feature.Buffer) context.feature.Buffer = PlainBytes;
  const settings = {
    context,
    filename: 'gifsmith.wasm',
    getTable: (exports) => guardedTable(exports.__indirect_function_table),
    overwriteImports(importObject) {
      importObject.gifsmith = {
        out_of_memory() {
          throw new OutOfMemorySignal();
        },
      };
      importObject.wasi_snapshot_preview1 = wasiImports(() => memory, writeText);
      const napi = importObject.napi;
      if (napi && typeof napi.napi_create_buffer_copy === 'function') {
        napi.napi_create_buffer_copy = bufferCopy(napi.napi_create_buffer_copy, context, () => memory);
      }
      return importObject;
    },
    beforeInit({ instance }) {
      memory = instance.exports.memory;
      heapInUse = instance.exports.gifsmith_heap_in_use;
      stackPointer = instance.exports.__stack_pointer;
      instance.exports._initialize();
    },
  };

  const finish = ({ napiModule }) => {
    const exports = napiModule.exports;
    const ENGINE_PROPERTY = '__gifsmithEngine';
    const engine = exports[ENGINE_PROPERTY];
    delete exports[ENGINE_PROPERTY];
    // The heap's size (it grows and never shrinks) and the bytes allocated in it now.
    const heap = { size: () => memory.buffer.byteLength, inUse: () => heapInUse() >>> 0 };
    return { exports, engine, heap };
  };
  if (options.async) return emnapiCore.instantiateNapiModule(options.source, settings).then(finish);
  return finish(emnapiCore.instantiateNapiModuleSync(options.source, settings));
}

module.exports = { instantiate };
