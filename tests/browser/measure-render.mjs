// Measurement, not a test: how long a large machine takes, in the page and end to end.
//
//   node measure-render.mjs [programs] [endpoints] [repeats] [history]   (defaults 300 10 9 2000)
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
//     step and the two frames after it;
//   - the Verlauf tab with a history of `history` programs (seeded as the program's file before
//     it starts): its first draw, a refresh that brings the same history again, and one in
//     which one program was seen again and moved to the top.
import assert from "node:assert/strict";
import { Machine, PROGRAM, launchBrowser, openFromNode, startProgram, visit } from "./harness.mjs";
import { largeHistory, largeMachine } from "./machines.mjs";

const [programs = 300, endpoints = 10, repeats = 9, historyPrograms = 2000] = process.argv.slice(2).map(Number);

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
    await openFromNode(program);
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

// Measures the page's steps in `page`, which shows `count` cards. Each case prepares the page
// (untimed), then does one step in it, as the page does after a reply: `step` parses the reply's
// text and renders. Prints a table of medians.
async function measureSteps(page, title, count, cases, step) {
  const cdp = await page.context().newCDPSession(page);
  // Thread time: what the page's main thread spent, whatever else the machine is doing.
  await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
  const metrics = async () =>
    Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  // Two frames: the one that follows the change, and one more for what it started.
  const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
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
    assert.equal(await page.locator("#list .card").count(), count);
    const m = (xs) => median(xs).toFixed(1);
    rows.push(`| ${c.name} | ${m(forced.parse)} | ${m(forced.render)} | ${m(forced.total)} | ` +
      `${m(traced.script)} | ${m(traced.style)} | ${m(traced.layout)} | ${m(traced.total)} |`);
  }
  await cdp.detach();
  console.log(`\n${title}, medians of ${repeats} in ms:\n`);
  console.log("| case | parse | render() | parse + render + forced style and layout " +
    "| script | style | layout | script + style + layout |");
  console.log("|---|---|---|---|---|---|---|---|");
  for (const r of rows) console.log(r);
}

// Opens the program's page and waits for its first scan run; automatic refreshes off.
async function openPage(browser, program) {
  const page = await (await browser.newContext({ viewport: { width: 1120, height: 800 } })).newPage();
  await visit(page, program);
  await page.waitForFunction(() => document.getElementById("n1").textContent !== "–" &&
    !document.getElementById("refresh").disabled);
  await page.evaluate(() => {
    document.getElementById("fSys").checked = false;
    document.getElementById("fAuto").checked = false;
    render();
  });
  return page;
}

// With gc() each step starts without the garbage of the steps before it.
const browser = await launchBrowser(["--js-flags=--expose-gc"]);
try {
  const page = await openPage(browser, big.program);
  assert.equal(await page.locator("#list .card").count(), programs);
  // The first draw has no card yet; a page without kept cards draws every card anew at every
  // render anyway.
  await measureSteps(page, `The page with ${programs} cards`, programs, [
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
  ], () => {
    const t0 = performance.now();
    apps = JSON.parse(window.__reply).apps;
    const t1 = performance.now();
    render();
    const t2 = performance.now();
    return [t0, t1, t2];
  });

  // The Verlauf tab with a full history: the step takes in the history reply as a refresh does.
  const seeded = new Machine().seed({ admin: true, history: largeHistory(historyPrograms) });
  const program = await startProgram(seeded);
  try {
    await openFromNode(program);
    const reply = await timeGet(program, "/api/history");
    assert.equal(reply.body.apps.length, historyPrograms);
    console.log(`\nhistory of ${historyPrograms} programs: GET /api/history ${ms(reply.took)}, ` +
      `reply ${(JSON.stringify(reply.body).length / 1024).toFixed(0)} KiB`);
    const page = await openPage(browser, program);
    await page.evaluate(() => { tab = "c"; render(); });
    assert.equal(await page.locator("#list .card").count(), historyPrograms);
    await measureSteps(page, `The Verlauf tab with ${historyPrograms} programs`, historyPrograms, [
      { name: "first draw", prepare: () => {
        historyCards.forget();
        document.getElementById("list").replaceChildren();
        window.__reply = JSON.stringify({ apps: historyApps });
      } },
      { name: "refresh, nothing changed", prepare: () => { window.__reply = JSON.stringify({ apps: historyApps }); } },
      { name: "refresh, one program seen again", prepare: () => {
        const copy = JSON.parse(JSON.stringify(historyApps));
        const [a] = copy.splice(Math.floor(copy.length / 2), 1);
        a.lastSeen = new Date(Date.parse(copy[0].lastSeen) + 60e3).toISOString().replace(/\.\d{3}Z$/, "Z");
        a.scans++;
        window.__reply = JSON.stringify({ apps: [a, ...copy] });
      } },
    ], () => {
      const t0 = performance.now();
      takeHistory(JSON.parse(window.__reply));
      const t1 = performance.now();
      render();
      const t2 = performance.now();
      return [t0, t1, t2];
    });
  } finally {
    await program.kill();
    seeded.remove();
  }
  console.log("\nparse, render() and forced: timed in the page (wall clock); script, style, layout: " +
    "Chromium's own accounting in thread time over the step and the two frames after it, without " +
    "forcing anything.");
} finally {
  await browser.close();
  await big.program.kill();
  big.machine.remove();
}
