// Times LiteRT.js on the same models and inputs as our benchmark.
//   node litert_bench.mjs <folder holding node_modules> <cases folder> <runs>
// Prints one line per case: "<name> <median ms> <p95 ms>", or "<name> error <text>".
import fs from 'node:fs';
import path from 'node:path';
import {loadCase, loadLiteRtFrom} from './litert_loader.mjs';

const [installDir, casesDir, runsText] = process.argv.slice(2);
const runs = Number(runsText);
const litert = await loadLiteRtFrom(installDir);
for (const name of fs.readdirSync(casesDir).sort()) {
  const dir = path.join(casesDir, name);
  if (!fs.existsSync(path.join(dir, 'model.tflite'))) continue;
  try {
    const {model, inputs} = await loadCase(litert, dir);
    for (let i = 0; i < 3; ++i) await model.run(inputs);  // warm-up
    const times = [];
    for (let i = 0; i < runs; ++i) {
      const start = performance.now();
      await model.run(inputs);
      times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
    process.stdout.write(`${name} ${at(0.5).toFixed(4)} ${at(0.95).toFixed(4)}\n`);
  } catch (e) {
    process.stdout.write(`${name} error ${String(e && e.message ? e.message : e).replace(/\s+/g, ' ')}\n`);
  }
}
