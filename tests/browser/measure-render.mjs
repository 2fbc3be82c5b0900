// Measurement, not a test: how long a large machine takes, in the page and end to end.
//
//   node measure-render.mjs [programs] [endpoints] [repeats]     (defaults 300 10 9)
//
// Seeds the simulator with `programs` programs of `endpoints` public endpoints each, starts the
// real program, and reports medians of
//   - GET /api/scan and GET /api/rules from outside the browser: the first scan separately,
//     since it starts the reverse lookups of all addresses; then the same machine with its
//     endpoints spread over 16 addresses only, whose names are cached after the first scan,
//     which shows the cost of everything but the lookups; and an empty machine, which shows
//     the cost of the two PowerShell runs alone;
//   - one call of the page's render() in Chromium, alone and with the layout it causes.
import assert from "node:assert/strict";
import { Machine, PROGRAM, launchBrowser, startProgram } from "./harness.mjs";

const [programs = 300, endpoints = 10, repeats = 9] = process.argv.slice(2).map(Number);

// With fewAddresses the endpoints differ by port and share 16 addresses.
function bigMachine(fewAddresses = false) {
  const rows = [];
  for (let p = 0; p < programs; p++) {
    const system = p % 10 === 0;
    const dir = system ? "C:\\Windows\\System32" : `C:\\Program Files\\Hersteller ${p}\\Werkzeug`;
    const path = `${dir}\\programm-${p}.exe`;
    for (let e = 0; e < endpoints; e++) {
      // Distinct addresses in the documentation ranges, which count as public.
      const n = p * endpoints + e;
      const remote = fewAddresses ? `198.51.100.${(p + e) % 16 + 1}` : e % 3 === 2
        ? `2001:db8:${(n >> 16).toString(16)}::${(n & 0xffff).toString(16)}`
        : `${["192.0.2", "198.51.100", "203.0.113"][n % 3]}.${n % 254 + 1}`;
      rows.push({ procid: 1000 + p, name: `programm-${p}`, path, company: `Hersteller ${p} GmbH`,
        desc: `Werkzeug Nummer ${p}`, window: p % 3 === 0, remote, port: fewAddresses ? 1000 + e : 443 + (n % 7) });
    }
  }
  return rows;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

async function timeGet(program, apiPath) {
  const t0 = performance.now();
  const r = await fetch(`http://${program.host}${apiPath}`, { headers: { "X-Token": program.token } });
  const body = await r.json();
  const took = performance.now() - t0;
  assert.equal(r.status, 200, JSON.stringify(body));
  return { took, body };
}

async function scans(rows) {
  const machine = new Machine().seed({ admin: true, connections: rows, rules: [] });
  const program = await startProgram(machine);
  try {
    const first = await timeGet(program, "/api/scan");
    const later = [];
    for (let i = 0; i < repeats; i++) later.push((await timeGet(program, "/api/scan")).took);
    const rules = [];
    for (let i = 0; i < repeats; i++) rules.push((await timeGet(program, "/api/rules")).took);
    return { first: first.took, later: median(later), rules: median(rules), apps: first.body.apps, program, machine };
  } catch (e) {
    await program.kill();
    machine.remove();
    throw e;
  }
}

const rows = bigMachine();
console.log(`program: ${PROGRAM}`);
console.log(`machine: ${programs} programs x ${endpoints} endpoints = ${rows.length} rows, ` +
  `${new Set(rows.map((r) => r.remote)).size} distinct addresses, ` +
  `${(JSON.stringify(rows).length / 1024).toFixed(0)} KiB of scan output`);

const empty = await scans([]);
console.log(`empty machine:  first scan ${ms(empty.first)}, later scans ${ms(empty.later)}, rules ${ms(empty.rules)}`);
await empty.program.kill();
empty.machine.remove();

const cached = await scans(bigMachine(true));
console.log(`large machine, 16 addresses: first scan ${ms(cached.first)}, later scans ${ms(cached.later)}`);
await cached.program.kill();
cached.machine.remove();

const big = await scans(rows);
assert.equal(big.apps.length, programs);
const reply = JSON.stringify({ apps: big.apps }).length;
console.log(`large machine:  first scan ${ms(big.first)}, later scans ${ms(big.later)}, rules ${ms(big.rules)}, ` +
  `reply ${(reply / 1024).toFixed(0)} KiB`);

const browser = await launchBrowser();
try {
  const page = await (await browser.newContext({ viewport: { width: 1120, height: 800 } })).newPage();
  await page.goto(big.program.url);
  await page.waitForFunction(() => document.getElementById("n1").textContent !== "–" &&
    !document.getElementById("refresh").disabled);
  await page.evaluate(() => { document.getElementById("fSys").checked = false; render(); });
  assert.equal(await page.locator("#list .card").count(), programs);
  const renders = await page.evaluate((n) => {
    const alone = [];
    const withLayout = [];
    for (let i = 0; i < n; i++) {
      let t0 = performance.now();
      render();
      alone.push(performance.now() - t0);
      t0 = performance.now();
      render();
      void document.body.offsetHeight; // forces style and layout of the new cards
      withLayout.push(performance.now() - t0);
    }
    return { alone, withLayout };
  }, repeats);
  console.log(`render() of ${programs} cards: ${ms(median(renders.alone))} alone, ` +
    `${ms(median(renders.withLayout))} with style and layout (medians of ${repeats})`);
} finally {
  await browser.close();
  await big.program.kill();
  big.machine.remove();
}
