// Runs .tflite models under LiteRT.js (TensorFlow Lite compiled to WebAssembly), the
// reference our interpreter is compared with.
//   node litert_oracle.mjs <folder holding node_modules> <cases folder>
// Each sub-folder of the cases folder holds model.tflite and in_<i>.bin (raw
// little-endian bytes of input i); this writes out_<j>.bin per output, or error.txt.
import fs from 'node:fs';
import path from 'node:path';
import module from 'node:module';
import vm from 'node:vm';

const [installDir, casesDir] = process.argv.slice(2);
const wasmDir = path.join(installDir, 'node_modules', '@litertjs', 'core', 'wasm') + path.sep;

// The package targets browsers; give its loader the globals it expects.
globalThis.self = globalThis;
globalThis.require = module.createRequire(import.meta.url);
globalThis.__dirname = wasmDir;
globalThis.importScripts = (file) => vm.runInThisContext(fs.readFileSync(file, 'utf8'));
globalThis.Module = {locateFile: (name) => wasmDir + name};
console.warn = () => {};
console.error = () => {};

const litert = await import(path.join(installDir, 'node_modules', '@litertjs', 'core', 'dist', 'index.js'));
await litert.loadLiteRt(wasmDir);

const arrays = {float32: Float32Array, int32: Int32Array, uint8: Uint8Array};
for (const name of fs.readdirSync(casesDir).sort()) {
  const dir = path.join(casesDir, name);
  if (!fs.existsSync(path.join(dir, 'model.tflite'))) continue;
  try {
    const model = await litert.loadAndCompile(new Uint8Array(fs.readFileSync(path.join(dir, 'model.tflite'))),
                                              {accelerator: 'wasm'});
    const inputs = model.getInputDetails().map((detail, i) => {
      const bytes = fs.readFileSync(path.join(dir, `in_${i}.bin`));
      const Kind = arrays[detail.dtype];
      if (!Kind) throw new Error(`input dtype ${detail.dtype}`);
      const copy = new Uint8Array(bytes).buffer;
      return new litert.Tensor(new Kind(copy), detail.shape);
    });
    const outputs = await model.run(inputs);
    outputs.forEach((tensor, j) => {
      const data = tensor.toTypedArray();
      fs.writeFileSync(path.join(dir, `out_${j}.bin`), Buffer.from(data.buffer, data.byteOffset, data.byteLength));
    });
  } catch (e) {
    fs.writeFileSync(path.join(dir, 'error.txt'), String(e && e.message ? e.message : e));
  }
}
process.stdout.write('done\n');
