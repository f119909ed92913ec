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
//     inconsistent after one, so the instance is retired: the call that trapped throws, and a
//     new instance serves the calls after it, behind the same exports (stableExports below).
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

// The copies the module asks for where a frame's pixels are kept in JavaScript memory rather
// than in the instance's (src/napi/away_bytes.h): copy_bytes makes a new byte result (a Buffer,
// as napi_create_buffer_copy does) from a Uint8Array the module holds, read_bytes copies one into
// the instance's memory. Both take handles of the current scope and return a napi_status: 0, or
// 1 (invalid argument) for a value that is not a Uint8Array of that size, 9 (generic failure)
// when JavaScript refuses the memory.
function heldBytesCopies(context, getMemory) {
  const NAPI_OK = 0;
  const NAPI_INVALID_ARG = 1;
  const NAPI_GENERIC_FAILURE = 9;
  const bytesOf = (handle, size) => {
    const value = context.handleStore.get(handle).value;
    return value instanceof Uint8Array && value.length === size ? value : null;
  };
  return {
    copy_bytes(env, source, size, result) {
      const bytes = bytesOf(source, size >>> 0);
      if (!bytes) return NAPI_INVALID_ARG;
      let copy;
      try {
        const Bytes = context.feature.Buffer;
        if (typeof Bytes.allocUnsafeSlow === 'function') {
          copy = Bytes.allocUnsafeSlow(bytes.length);
          copy.set(bytes);
        } else {
          copy = Bytes.from(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
        }
      } catch {
        return NAPI_GENERIC_FAILURE;
      }
      new DataView(getMemory().buffer).setUint32(result >>> 0, context.addToCurrentScope(copy).id, true);
      return NAPI_OK;
    },
    read_bytes(env, source, room, size) {
      const bytes = bytesOf(source, size >>> 0);
      if (!bytes) return NAPI_INVALID_ARG;
      new Uint8Array(getMemory().buffer, room >>> 0, bytes.length).set(bytes);
      return NAPI_OK;
    },
  };
}

// emnapi holds an object it wraps (napi_wrap: every instance of the module's classes) through a
// WeakRef, for napi_get_reference_value. A WeakRef keeps its target alive until the synchronous
// job that made it ends, so in a loop that reads every frame of a GIF no frame (nor the Buffer of
// pixels it holds, src/napi/away_bytes.h) could be collected before the loop ended: every frame
// took memory never touched before. The references a wrap makes for itself (runtime-owned, with
// a finaliser) have no id anyone holds, so nothing ever dereferences them: for those, the
// object is registered with emnapi's FinalizationRegistry as setWeak would, without the
// WeakRef. Should emnapi's records not look as expected, references are left as emnapi makes
// them.
function collectableWraps(context, runtime) {
  const Persistent = runtime && runtime.Persistent;
  const Reference = runtime && runtime.Reference;
  const registry = Persistent && Persistent._registry;
  const weakCallback = Reference && Reference.weakCallback;
  const original = context.createReferenceWithFinalizer;
  if (!registry || typeof registry.register !== 'function' || typeof weakCallback !== 'function') return;
  if (typeof original !== 'function') return;
  const RUNTIME_OWNED = 0;
  // What a weak reference whose target is never asked for holds instead of a WeakRef.
  const unreferenced = Object.freeze({ deref: () => undefined });
  context.createReferenceWithFinalizer = function withoutWeakRef(envObject, handleId, refcount, ownership, ...more) {
    const make = (count) => original.call(this, envObject, handleId, count, ownership, ...more);
    if (refcount !== 0 || ownership !== RUNTIME_OWNED) return make(refcount);
    // Made strong (no WeakRef), then turned weak here.
    const ref = make(1);
    const persistent = ref.persistent;
    const strong = persistent && persistent._ref;
    const usable = ref.canBeWeak && ref._refcount === 1 && strong && typeof strong.deref === 'function' &&
      typeof strong.dispose === 'function' && persistent._callback === undefined;
    if (!usable) {
      ref.unref();
      return ref;
    }
    const value = strong.deref();
    try {
      registry.register(value, persistent, persistent);
    } catch {
      ref.unref();
      return ref;
    }
    strong.dispose();
    persistent._ref = unreferenced;
    persistent._param = ref;
    persistent._callback = weakCallback;
    ref._refcount = 0;
    return ref;
  };
}

// One instance of the module, with its own emnapi context. onTrap(error) is called when a call
// into it trapped; from then on it refuses every call.
function instantiateOnce(options, onTrap) {
  const { emnapiCore, emnapiRuntime, writeText, collectGarbage } = options;
  let memory = null;
  let heapInUse = null;
  let stackPointer = null;
  let trapped = null;
  let compiled = null;
  let testTrapAfter = null;
  const wrapped = new Map();

  function outOfMemory() {
    return statusError(OUT_OF_MEMORY, 'GenericFailure');
  }

  // Every call from JavaScript into the module's functions (methods, getters, constructors,
  // finalisers) passes through here, nested calls included.
  function guard(fn) {
    // The module's Node-API callbacks take (env, callback info); finalisers take three arguments
    // and return nothing.
    const isCallback = fn.length === 2;
    return function guarded() {
      if (trapped) {
        // An object of this instance dropped after the trap: its record went with the heap, and
        // a finaliser that threw would be fatal to the process.
        if (!isCallback) return undefined;
        throw statusError(`gifsmith: this object belongs to a WebAssembly instance that stopped (${trapped.message}) ` +
          'and was replaced; objects made before that cannot be used any more', 'InvalidArg', trapped);
      }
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
          onTrap(thrown);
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
  collectableWraps(context, emnapiRuntime);
  const settings = {
    context,
    filename: 'gifsmith.wasm',
    getTable: (exports) => guardedTable(exports.__indirect_function_table),
    overwriteImports(importObject) {
      importObject.gifsmith = {
        out_of_memory() {
          throw new OutOfMemorySignal();
        },
        ...heldBytesCopies(context, () => memory),
      };
      importObject.wasi_snapshot_preview1 = wasiImports(() => memory, writeText);
      const napi = importObject.napi;
      if (napi && typeof napi.napi_create_buffer_copy === 'function') {
        napi.napi_create_buffer_copy = bufferCopy(napi.napi_create_buffer_copy, context, () => memory);
      }
      return importObject;
    },
    beforeInit({ instance, module }) {
      compiled = module;
      testTrapAfter = instance.exports.gifsmith_test_trap_after;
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
    return { exports, engine, heap, module: compiled, testTrapAfter };
  };
  if (options.async) return emnapiCore.instantiateNapiModule(options.source, settings).then(finish);
  return finish(emnapiCore.instantiateNapiModuleSync(options.source, settings));
}

// What the caller holds: one exports object (and one engine object) for the life of the
// process, whose functions and classes call into the current instance. A trap leaves an
// instance's heap in an unknown state, so that instance is retired (the call that trapped throws
// "the WebAssembly module stopped") and the next call that reaches a constructor, a static or a
// plain function first makes a fresh instance from the same compiled module.
//
// Each exported function F is a forwarder to the current instance's function of that name:
// called, it calls it; constructed, it constructs it with the same new.target (so subclasses
// work); its statics are forwarders too (they cannot be swapped: napi_static makes them
// read-only). F.prototype is one object for every instance: each instance's class is given it as
// its prototype, so the objects the module itself makes (the frames a decoder returns) are
// instances of F as well, and its members are set to the current instance's own methods and
// accessors, so a method call reaches the instance with no forwarder between. An object of a retired instance then
// reaches the new instance's methods, which do not know it: they throw an InvalidArg error, as for
// any object of the wrong kind. Its own instance's functions, held directly, throw one too.
const FUNCTION_OWN = new Set(['length', 'name', 'prototype', 'arguments', 'caller']);

function stableExports(first, renew) {
  const bindings = [];

  // A function named `name` that calls, or constructs with the same new.target, `target()`.
  // `new` of the stable function itself constructs the target directly: the target's prototype
  // is the stable one's (bind below), and V8 constructs faster with a function's own new.target.
  function forwarder(name, target) {
    const stable = {
      [name]: function (...args) {
        if (renew.needed()) renew();
        const fn = target();
        if (new.target === undefined) return fn.apply(this, args);
        return new.target === stable ? new fn(...args) : Reflect.construct(fn, args, new.target);
      },
    }[name];
    return stable;
  }

  function stableFunction(original) {
    let current = original;
    const stable = forwarder(original.name, () => current);
    // Statics (and any other own member), called with the current class for `this` where the
    // caller named the stable one.
    const self = (that) => (that === stable ? current : that);
    const rebinds = [];
    for (const name of Reflect.ownKeys(original)) {
      if (FUNCTION_OWN.has(name)) continue;
      const d = Object.getOwnPropertyDescriptor(original, name);
      const member = (pick) => function () {
        if (renew.needed()) renew();
        return pick(Object.getOwnPropertyDescriptor(current, name)).apply(self(this), arguments);
      };
      if (typeof d.value === 'function') {
        let fn = d.value;
        rebinds.push((cls) => {
          fn = cls[name];
        });
        d.value = { [fn.name]: function (...args) {
          if (renew.needed()) renew();
          return fn.apply(self(this), args);
        } }[fn.name];
      } else {
        if (d.get) d.get = member((x) => x.get);
        if (d.set) d.set = member((x) => x.set);
      }
      Object.defineProperty(stable, name, d);
    }
    const shared = Object.create(Object.getPrototypeOf(original.prototype));
    Object.defineProperty(shared, 'constructor', { value: stable, writable: true, enumerable: false, configurable: true });
    stable.prototype = shared;
    const bind = (fn) => {
      current = fn;
      for (const rebind of rebinds) rebind(fn);
      for (const name of Reflect.ownKeys(fn.prototype)) {
        if (name !== 'constructor') Object.defineProperty(shared, name, Object.getOwnPropertyDescriptor(fn.prototype, name));
      }
      fn.prototype = shared;
    };
    bind(original);
    return { stable, bind };
  }

  // The same keys in the same order; functions become stable ones, other values are kept.
  function stableObject(source, pick) {
    const out = {};
    for (const key of Object.keys(source)) {
      const value = source[key];
      if (typeof value !== 'function') {
        out[key] = value;
        continue;
      }
      const { stable, bind } = stableFunction(value);
      bindings.push((generation) => bind(pick(generation)[key]));
      out[key] = stable;
    }
    return out;
  }

  const exports = stableObject(first.exports, (g) => g.exports);
  const engine = stableObject(first.engine, (g) => g.engine);
  return { exports, engine, rebind: (generation) => bindings.forEach((bind) => bind(generation)) };
}

// options: { source: a WebAssembly.Module (sync) or bytes/Response/Promise (async),
//            emnapiCore, emnapiRuntime, writeText(fd, text), onTrap(error), collectGarbage() }
// Returns { exports, engine, heap, testing } (a promise of it when options.async). `testing`
// is for the package's own tests: trapAfterAllocations(n) makes the n-th allocation from now
// trap, and generation() counts the instances made so far.
function instantiate(options) {
  let current = null;
  let broken = false;
  let count = 0;
  let stable = null;
  const onTrap = (err) => {
    broken = true;
    if (typeof options.onTrap === 'function') options.onTrap(err);
  };
  // Makes the new instance; if that fails (no memory for a new one), the call that asked for
  // it throws and the next one tries again.
  const renew = () => {
    const next = instantiateOnce({ ...options, source: current.module, async: false }, onTrap);
    current = next;
    count++;
    broken = false;
    stable.rebind(next);
  };
  renew.needed = () => broken;
  const finish = (first) => {
    current = first;
    count = 1;
    stable = stableExports(first, renew);
    const heap = {
      size: () => current.heap.size(),
      inUse: () => current.heap.inUse(),
    };
    const testing = {
      trapAfterAllocations(n) {
        if (broken) renew();
        current.testTrapAfter(n);
      },
      generation: () => count,
    };
    return { exports: stable.exports, engine: stable.engine, heap, testing };
  };
  if (options.async) return instantiateOnce(options, onTrap).then(finish);
  return finish(instantiateOnce(options, onTrap));
}

module.exports = { instantiate };
