// Loads LiteRT.js (npm @litertjs/core, TensorFlow Lite compiled to WebAssembly) under
// Node.js. The package targets browsers, so its loader first gets the globals it expects.
import fs from 'node:fs';
import path from 'node:path';
import module from 'node:module';
import vm from 'node:vm';

export async function loadLiteRtFrom(installDir) {
  const packageDir = path.join(installDir, 'node_modules', '@litertjs', 'core');
  const wasmDir = path.join(packageDir, 'wasm') + path.sep;
  globalThis.self = globalThis;
  globalThis.require = module.createRequire(import.meta.url);
  globalThis.__dirname = wasmDir;
  globalThis.importScripts = (file) => vm.runInThisContext(fs.readFileSync(file, 'utf8'));
  globalThis.Module = {locateFile: (name) => wasmDir + name};
  // The runtime's diagnostics would mix with our results on standard output.
  console.warn = () => {};
  console.error = () => {};
  const litert = await import(path.join(packageDir, 'dist', 'index.js'));
  await litert.loadLiteRt(wasmDir);
  return litert;
}

const arrays = {float32: Float32Array, int32: Int32Array, uint8: Uint8Array};

// Compiles `dir`/model.tflite for the CPU and reads in_<i>.bin into its input tensors.
export async function loadCase(litert, dir) {
  const model = await litert.loadAndCompile(new Uint8Array(fs.readFileSync(path.join(dir, 'model.tflite'))),
                                            {accelerator: 'wasm'});
  const inputs = model.getInputDetails().map((detail, i) => {
    const Kind = arrays[detail.dtype];
    if (!Kind) throw new Error(`input dtype ${detail.dtype}`);
    const copy = new Uint8Array(fs.readFileSync(path.join(dir, `in_${i}.bin`))).buffer;
    return new litert.Tensor(new Kind(copy), detail.shape);
  });
  return {model, inputs};
}
