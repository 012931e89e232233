// Runs .tflite models under LiteRT.js, the reference our interpreter is compared with.
//   node litert_oracle.mjs <folder holding node_modules> <cases folder>
// Each sub-folder of the cases folder holds model.tflite and in_<i>.bin (raw
// little-endian bytes of input i); this writes out_<j>.bin per output, or error.txt.
import fs from 'node:fs';
import path from 'node:path';
import {loadCase, loadLiteRtFrom} from './litert_loader.mjs';

const [installDir, casesDir] = process.argv.slice(2);
const litert = await loadLiteRtFrom(installDir);
for (const name of fs.readdirSync(casesDir).sort()) {
  const dir = path.join(casesDir, name);
  if (!fs.existsSync(path.join(dir, 'model.tflite'))) continue;
  try {
    const {model, inputs} = await loadCase(litert, dir);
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
