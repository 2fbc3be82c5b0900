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
//   - the page in Chromium with every card shown: its first draw, a refresh that brings the
//     same list again, and one that changes one program. Each step parses the reply's text and
//     calls render(), timed in the page, once with the style and layout forced at its end and
//     once as Chromium itself accounts for script, style and layout (in thread time) over the
//     step and the two frames after it.
import assert from "node:assert/strict";
import { Machine, PROGRAM, launchBrowser, startProgram } from "./harness.mjs";
import { largeMachine } from "./machines.mjs";

const [programs = 300, endpoints = 10, repeats = 9] = process.argv.slice(2).map(Number);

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

const rows = largeMachine(programs, endpoints).connections;
console.log(`program: ${PROGRAM}`);
console.log(`machine: ${programs} programs x ${endpoints} endpoints = ${rows.length} rows, ` +
  `${new Set(rows.map((r) => r.remote)).size} distinct addresses, ` +
  `${(JSON.stringify(rows).length / 1024).toFixed(0)} KiB of scan output`);

const empty = await scans([]);
console.log(`empty machine:  first scan ${ms(empty.first)}, later scans ${ms(empty.later)}, rules ${ms(empty.rules)}`);
await empty.program.kill();
empty.machine.remove();

const cached = await scans(largeMachine(programs, endpoints, true).connections);
console.log(`large machine, 16 addresses: first scan ${ms(cached.first)}, later scans ${ms(cached.later)}`);
await cached.program.kill();
cached.machine.remove();

const big = await scans(rows);
assert.equal(big.apps.length, programs);
const reply = JSON.stringify({ apps: big.apps }).length;
console.log(`large machine:  first scan ${ms(big.first)}, later scans ${ms(big.later)}, rules ${ms(big.rules)}, ` +
  `reply ${(reply / 1024).toFixed(0)} KiB`);

// With gc() each step starts without the garbage of the steps before it.
const browser = await launchBrowser(["--js-flags=--expose-gc"]);
try {
  const page = await (await browser.newContext({ viewport: { width: 1120, height: 800 } })).newPage();
  await page.goto(big.program.url);
  await page.waitForFunction(() => document.getElementById("n1").textContent !== "–" &&
    !document.getElementById("refresh").disabled);
  await page.evaluate(() => {
    document.getElementById("fSys").checked = false;
    document.getElementById("fAuto").checked = false;
    render();
  });
  assert.equal(await page.locator("#list .card").count(), programs);
  const cdp = await page.context().newCDPSession(page);
  // Thread time: what the page's main thread spent, whatever else the machine is doing.
  await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
  const metrics = async () =>
    Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  // Two frames: the one that follows the change, and one more for what it started.
  const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

  // Each case prepares the page (untimed), then does one step in it, as the page does after a
  // scan reply: the step parses the reply's text into `apps` and renders. The first draw has
  // no card yet; a page without kept cards draws every card anew at every render anyway.
  const cases = [
    { name: "first draw", prepare: () => {
      if (typeof appCards !== "undefined") appCards.forget();
      document.getElementById("list").replaceChildren();
      window.__reply = JSON.stringify({ apps });
    } },
    { name: "refresh, nothing changed", prepare: () => { window.__reply = JSON.stringify({ apps }); } },
    { name: "refresh, one program changed", prepare: () => {
      const copy = JSON.parse(JSON.stringify(apps));
      const a = copy[Math.floor(copy.length / 2)];
      a.desc = a.desc.endsWith("(neu)") ? a.desc.slice(0, -6) : a.desc + " (neu)";
      window.__reply = JSON.stringify({ apps: copy });
    } },
  ];
  const step = () => {
    const t0 = performance.now();
    apps = JSON.parse(window.__reply).apps;
    const t1 = performance.now();
    render();
    const t2 = performance.now();
    return [t0, t1, t2];
  };
  const rows = [];
  for (const c of cases) {
    const forced = { parse: [], render: [], total: [] };
    const traced = { script: [], style: [], layout: [], total: [] };
    for (let i = 0; i < repeats; i++) {
      // Timed in the page, with the style and layout forced at the end.
      await page.evaluate(c.prepare);
      await page.evaluate(() => gc());
      await frames();
      const [parse, render, total] = await page.evaluate(`(() => {
        const [t0, t1, t2] = (${step})();
        void document.body.offsetHeight;
        return [t1 - t0, t2 - t1, performance.now() - t0];
      })()`);
      forced.parse.push(parse);
      forced.render.push(render);
      forced.total.push(total);
      // As Chromium accounts for it over the step and the two frames after it, nothing forced.
      await page.evaluate(c.prepare);
      await page.evaluate(() => gc());
      await frames();
      // Run from a task of the page's own, since Chromium books a script run for the
      // inspector under another heading.
      const before = await metrics();
      await page.evaluate(`new Promise((done) => setTimeout(() => {
        (${step})();
        requestAnimationFrame(() => requestAnimationFrame(done));
      }, 0))`);
      const after = await metrics();
      const d = (k) => (after[k] - before[k]) * 1000;
      traced.script.push(d("ScriptDuration"));
      traced.style.push(d("RecalcStyleDuration"));
      traced.layout.push(d("LayoutDuration"));
      traced.total.push(d("ScriptDuration") + d("RecalcStyleDuration") + d("LayoutDuration"));
    }
    assert.equal(await page.locator("#list .card").count(), programs);
    const m = (xs) => median(xs).toFixed(1);
    rows.push(`| ${c.name} | ${m(forced.parse)} | ${m(forced.render)} | ${m(forced.total)} | ` +
      `${m(traced.script)} | ${m(traced.style)} | ${m(traced.layout)} | ${m(traced.total)} |`);
  }
  console.log(`\nThe page with ${programs} cards, medians of ${repeats} in ms:\n`);
  console.log("| case | parse | render() | parse + render + forced style and layout " +
    "| script | style | layout | script + style + layout |");
  console.log("|---|---|---|---|---|---|---|---|");
  for (const r of rows) console.log(r);
  console.log("\nparse, render() and forced: timed in the page (wall clock); script, style, layout: " +
    "Chromium's own accounting in thread time over the step and the two frames after it, without " +
    "forcing anything.");
} finally {
  await browser.close();
  await big.program.kill();
  big.machine.remove();
}
