// Measurement, not a test: what asking Windows for each process's image costs a scan.
//
//   BMP_PROGRAM=... node measure-images.mjs [programs] [repeats]   (defaults 300 15)
//
// Seeds the simulator with `programs` programs of 10 endpoints on 16 addresses (their names
// cached after the first scan, so the lookups do not count) and reports the median of later
// GET /api/scan replies, from outside the browser: on the honest machine (no images.json: the
// simulated Windows names each image as the scan does), and on the same machine with
// images.json naming every process, one of them with a false path. Run it with a build that
// asks and one that does not to see the difference side by side.
import assert from "node:assert/strict";
import { Machine, PROGRAM, openFromNode, startProgram } from "./harness.mjs";
import { largeMachine } from "./machines.mjs";

const [programs = 300, repeats = 15] = process.argv.slice(2).map(Number);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function laterScans(seed) {
  const machine = new Machine().seed(seed);
  const program = await startProgram(machine);
  try {
    await openFromNode(program);
    const get = async () => {
      const t0 = performance.now();
      const r = await fetch(`http://${program.host}/api/scan`, { headers: { "X-Token": program.token } });
      const body = await r.json();
      assert.equal(r.status, 200, JSON.stringify(body));
      return [performance.now() - t0, body];
    };
    const [, first] = await get();
    assert.equal(first.apps.length, programs);
    const times = [];
    for (let i = 0; i < repeats; i++) times.push((await get())[0]);
    return median(times);
  } finally {
    await program.kill();
    machine.remove();
  }
}

const honest = largeMachine(programs, 10, true);
const asked = largeMachine(programs, 10, true);
asked.images = {};
for (const r of asked.connections) asked.images[r.procid] = { image: r.path };
asked.images[1001] = { image: "C:\\Users\\Gast\\AppData\\Local\\Temp\\x.exe", created: 5 };
console.log(`program: ${PROGRAM}`);
console.log(`${programs} programs x 10 endpoints, later scans (median of ${repeats}):`);
console.log(`  honest machine:           ${(await laterScans(honest)).toFixed(1)} ms`);
console.log(`  images.json, one liar:    ${(await laterScans(asked)).toFixed(1)} ms`);
