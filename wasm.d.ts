// gifsmith/wasm: the WebAssembly build, with exactly the exports of the main entry.
export * from './index';
