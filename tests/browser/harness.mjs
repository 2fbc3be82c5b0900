// What the browser tests need from their surroundings: the Linux build of the program, the
// Windows simulator it runs against, and Debian's Chromium.
//
// Every test gets its own simulated machine (a fresh temporary folder), its own program
// instance started with -nobrowser, and its own browser context. The runner names the builds
// through BMP_PROGRAM and BMP_SIM_BIN; without them the builds under build/linux are used.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, "../..");
export const PROGRAM = path.resolve(process.env.BMP_PROGRAM || path.join(ROOT, "build/linux/brandmauer-posten"));
// BMP_SIM_BIN may name the sim folder or the bin folder inside it.
const simGiven = path.resolve(process.env.BMP_SIM_BIN || path.join(ROOT, "build/linux/sim"));
export const SIM = path.basename(simGiven) === "bin" ? path.dirname(simGiven) : simGiven;
export const ARTIFACTS = path.join(ROOT, "build/test-artifacts");

// The program takes C:\Windows\ as the Windows folder only when SystemRoot says so, and starts
// netsh, rundll32 and PowerShell from the system folder $SystemRoot/System32. A folder literally
// named "C:\Windows" inside the machine's folder, used as the working directory, satisfies both:
// SystemRoot=C:\Windows is then a relative path to the simulator's system folder, and programs
// under C:\Windows count as Windows'.
const WINDOWS = "C:\\Windows";

// A simulated Windows machine: the simulator's state folder and a user profile.
export class Machine {
  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), "bmp-page-"));
    this.state = path.join(this.dir, "state");
    this.localAppData = path.join(this.dir, "Users", "Jürgen", "AppData", "Local");
    this.programData = path.join(this.dir, "ProgramData");
    fs.mkdirSync(this.state);
    fs.mkdirSync(this.localAppData, { recursive: true });
    fs.mkdirSync(this.programData);
    const system32 = path.join(this.dir, WINDOWS, "System32");
    fs.mkdirSync(system32, { recursive: true });
    for (const name of ["netsh.exe", "rundll32.exe", "WindowsPowerShell"]) {
      fs.symlinkSync(path.join(SIM, "SystemRoot", "System32", name), path.join(system32, name));
    }
  }

  // Written aside and renamed: a stand-in running meanwhile never reads half a file.
  write(name, text) {
    const file = path.join(this.state, name);
    fs.writeFileSync(file + ".tmp", text);
    fs.renameSync(file + ".tmp", file);
  }

  // seed: { admin, connections (rows of the connection scan), rules (firewall rules),
  // faults (operation to fault, as the simulator takes them), history (the text of the
  // program's verlauf.json, written before it starts), signatures (the signature facts of the
  // programs, by path, as the simulator keeps them), images (what Windows says of each
  // process, by id; absent: every process is what the scan says), versions (version resources
  // of program files, by path), writableFolders (the folders standard users can write to),
  // firewall (what Windows says of its firewall, as firewall.json holds it; absent: Windows
  // cannot tell) }.
  seed({ admin = true, connections = [], rules = [], faults = {}, history, signatures, images, versions,
    writableFolders, firewall }) {
    this.setAdmin(admin);
    if (firewall !== undefined) this.setFirewall(firewall);
    this.setConnections(connections);
    this.setRules(rules);
    if (signatures !== undefined) this.setSignatures(signatures);
    if (images !== undefined) this.write("images.json", JSON.stringify(images));
    if (versions !== undefined) this.write("versions.json", JSON.stringify(versions));
    if (writableFolders !== undefined) this.write("writable-folders.json", JSON.stringify(writableFolders));
    for (const [op, fault] of Object.entries(faults)) this.setFault(op, fault);
    if (history !== undefined) {
      // Where only administrators may write: the program uses no other.
      const folder = path.join(this.programData, "Brandmauer-Posten");
      fs.mkdirSync(folder, { mode: 0o755 });
      fs.chmodSync(folder, 0o755);
      fs.writeFileSync(path.join(folder, "verlauf.json"), history);
    }
    return this;
  }

  setAdmin(admin) { this.write("admin", admin ? "true" : "false"); }
  setConnections(rows) { this.write("connections.json", JSON.stringify(rows)); }
  setRules(rules) { this.write("rules.json", JSON.stringify(rules)); }
  setFirewall(firewall) { this.write("firewall.json", JSON.stringify(firewall)); }
  setSignatures(signatures) { this.write("signatures.json", JSON.stringify(signatures)); }
  setFault(op, fault) { this.write(`fault-${op}.json`, JSON.stringify(fault)); }
  clearFault(op) { fs.rmSync(path.join(this.state, `fault-${op}.json`), { force: true }); }

  // The simulated firewall as the stand-ins left it.
  firewall() {
    const file = path.join(this.state, "rules.json");
    return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")) : [];
  }

  // How the user answers the program's own question before a block is lifted: "cancel",
  // "unanswered" or "no-desktop"; null: OK.
  setAnswer(answer) {
    if (answer === null) fs.rmSync(path.join(this.state, "answer"), { force: true });
    else this.write("answer", answer);
  }

  // The questions the program asked in its own window, oldest first: {title, text}.
  questions() {
    const file = path.join(this.state, "questions.jsonl");
    if (!fs.existsSync(file)) return [];
    return fs.readFileSync(file, "utf8").split("\n").filter((l) => l).map((l) => JSON.parse(l));
  }

  // The argument lists one stand-in received, oldest first.
  calls(tool) {
    const file = path.join(this.state, `calls-${tool}.jsonl`);
    if (!fs.existsSync(file)) return [];
    return fs.readFileSync(file, "utf8").split("\n").filter((l) => l).map((l) => JSON.parse(l));
  }

  env() {
    return {
      PATH: "/usr/bin:/bin",
      SystemRoot: WINDOWS,
      LocalAppData: this.localAppData,
      ProgramData: this.programData,
      BMP_SIM_STATE: this.state,
    };
  }

  remove() { fs.rmSync(this.dir, { recursive: true, force: true }); }
}

// The page's session cookie, which the program sets when the URL's one-time code is spent.
const COOKIE = "sitzung";
const META = /<meta name="x-token" content="([0-9a-f]{32})">/;

// Starts the program against the machine and waits for its URL line. The URL carries a one-time
// code; the token is known once the page is opened (visit, or openFromNode outside a browser).
export function startProgram(machine, args = ["-nobrowser"]) {
  const child = spawn(PROGRAM, args, { cwd: machine.dir, env: machine.env(), stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return new Promise((resolve, reject) => {
    let out = "";
    const fail = (why) => { child.kill("SIGKILL"); reject(new Error(`${why}; stderr: ${stderr}`)); };
    const timer = setTimeout(() => fail("no URL line within 10 s"), 10000);
    exited.then((e) => { clearTimeout(timer); reject(new Error(`program ended early (${e.code}); stderr: ${stderr}`)); });
    child.stdout.on("data", (d) => {
      out += d;
      const end = out.indexOf("\n");
      if (end < 0) return;
      clearTimeout(timer);
      const m = /^http:\/\/(127\.0\.0\.1:\d+)\/\?t=([0-9a-f]{32})$/.exec(out.slice(0, end));
      if (!m) return fail(`unexpected URL line ${JSON.stringify(out.slice(0, end))}`);
      resolve({
        url: m[0], host: m[1], code: m[2], token: null, cookie: null, exited,
        running: () => child.exitCode === null && child.signalCode === null,
        kill: async () => { child.kill("SIGKILL"); return exited; },
      });
    });
  });
}

// Opens the program's page in `page` as the app window does, with the URL and its code; when
// openFromNode spent the code already, with the session cookie it got. The page's head gives the token.
export async function visit(page, program) {
  if (program.cookie) {
    await page.context().addCookies([{ name: COOKIE, value: program.cookie, url: `http://${program.host}/`,
      httpOnly: true, sameSite: "Strict" }]);
  }
  const reply = await page.goto(program.url);
  if (reply.status() !== 200) throw new Error(`page refused: ${reply.status()} ${await reply.text()}`);
  program.token = META.exec(await reply.text())[1];
}

// Spends the URL's code outside a browser, as a script would, keeping the cookie and the token.
export async function openFromNode(program) {
  const reply = await fetch(program.url);
  const body = await reply.text();
  if (reply.status !== 200) throw new Error(`page refused: ${reply.status} ${body}`);
  program.cookie = new RegExp(`^${COOKIE}=([0-9a-f]{32});`).exec(reply.headers.get("set-cookie"))[1];
  program.token = META.exec(body)[1];
}

export function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: [
      ...extraArgs,
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// One test's world: machine, program and page, with every API request the page made and every
// script error, console error or policy violation it caused.
export class Session {
  // Seeds a new machine, starts the program against it and opens its page in a new context.
  // Unless still is false, the page's motion and backdrop blur are switched off: Chromium
  // renders here without a GPU, where the blur costs a good part of a second per frame on a
  // busy machine, and every click waits for frames. Only the appearance test needs the full look.
  // timezoneId sets the browser's local time zone (default: the machine's). With clock, the
  // page's timers run on Playwright's clock (page.clock), which the test moves on.
  static async open(browser, seed, { viewport = { width: 1120, height: 800 }, colorScheme = "light", still = true,
    timezoneId, clock = false } = {}) {
    const s = new Session();
    try {
      await s.start(browser, seed, { viewport, colorScheme, still, timezoneId, clock });
    } catch (e) {
      await s.close().catch(() => {});
      throw e;
    }
    return s;
  }

  async start(browser, seed, { viewport, colorScheme, still, timezoneId, clock }) {
    this.machine = new Machine().seed(seed);
    this.program = await startProgram(this.machine);
    this.context = await browser.newContext({ viewport, colorScheme, timezoneId });
    const page = (this.page = await this.context.newPage());
    page.on("request", (r) => {
      const u = new URL(r.url());
      if (!u.pathname.startsWith("/api/")) return;
      this.requests.push({ method: r.method(), path: u.pathname, search: u.search, headers: r.headers(),
        body: r.postData() });
    });
    page.on("pageerror", (e) => this.problems.push("script error: " + e.message));
    page.on("console", (m) => {
      if (m.type() === "error" || /Content Security Policy|Refused to/i.test(m.text())) {
        this.problems.push("console: " + m.text());
      }
    });
    await page.exposeFunction("__policyViolation", (v) => this.problems.push("policy violation: " + v));
    await page.addInitScript(() => document.addEventListener("securitypolicyviolation",
      (e) => window.__policyViolation(`${e.violatedDirective} ${e.blockedURI}`)));
    if (clock) await page.clock.install();
    // A second history entry makes the browser refuse the page's own window.close().
    await page.goto("about:blank");
    await visit(page, this.program);
    if (still) {
      await page.addStyleTag({ content: "*, *::before, *::after { animation: none !important; " +
        "transition: none !important; backdrop-filter: none !important; }" });
    }
    await this.idle();
  }

  constructor() {
    this.requests = [];
    this.problems = [];
    this.allowed = [];
  }

  // Console errors that the test provokes on purpose (refused connections, failure statuses).
  allowConsole(re) { this.allowed.push(re); }

  // Ends everything and then fails when the page reported anything unexpected.
  async close() {
    await this.context?.close();
    if (this.program?.running()) await this.program.kill();
    this.machine?.remove();
    const unexpected = this.problems.filter((p) => !this.allowed.some((re) => re.test(p)));
    if (unexpected.length) throw new Error("page problems:\n" + unexpected.join("\n"));
  }

  // Waits until the first scan run has ended and no run is in progress.
  idle() {
    return this.page.waitForFunction(() =>
      !document.getElementById("refresh").disabled && document.getElementById("n1").textContent !== "–");
  }

  calls(apiPath) { return this.requests.filter((r) => r.path === apiPath); }
  // The texts of the elements found by sel, read as cards() reads them.
  texts(sel) {
    return this.page.locator(sel).allTextContents();
  }
  cardOf(name) { return this.page.locator(".card", { has: this.page.locator(".name", { hasText: name }) }); }
  counters() { return this.page.evaluate(() => ["n1", "n2", "n3"].map((id) => document.getElementById(id).textContent)); }

  // Every card of the list as plain data, read in one go, keyed by the name on the card. Texts
  // are read as they stand in the page, exactly as whatever reads the page gets them.
  cards() {
    return this.page.evaluate(() => Object.fromEntries([...document.querySelectorAll("#list .card")].map((c) => {
      const all = (sel) => [...c.querySelectorAll(sel)].map((e) => e.textContent);
      const button = c.querySelector(".act button");
      return [c.querySelector(".name").textContent, {
        badges: all(".badge"),
        meta: all(".meta"),
        note: c.querySelector(".note")?.textContent ?? null,
        more: c.querySelector(".more")?.textContent ?? null,
        conns: all(".conns li"),
        open: c.classList.contains("open"),
        button: { text: button.textContent, disabled: button.disabled, title: button.getAttribute("title") },
      }];
    })));
  }

  // What the list shows, read in one go: the names on the cards and the empty state's text.
  view() {
    return this.page.evaluate(() => ({
      names: [...document.querySelectorAll("#list .card .name")].map((e) => e.textContent),
      empty: document.querySelector("#list .empty")?.textContent ?? null,
      counters: ["n1", "n2", "n3"].map((id) => document.getElementById(id).textContent),
    }));
  }

  // Switches a filter switch to the wanted position by clicking its label, as a user would.
  async setSwitch(id, on) {
    if ((await this.page.locator("#" + id).isChecked()) !== on) await this.page.click(`label:has(#${id})`);
  }

  // From now on records every change to the page's content column. changes() returns what
  // changed since, each as "card NAME" (a change inside a card, or the card put in, moved or
  // taken out) or "#ID" (inside the nearest element with an id), once each, in order.
  watchChanges() {
    return this.page.evaluate(() => {
      const seen = (window.__changes = []);
      const note = (what) => { if (!seen.includes(what)) seen.push(what); };
      const describe = (node) => {
        const el = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
        const card = el?.closest(".card");
        if (card) return "card " + card.querySelector(".name").textContent;
        return "#" + (el?.closest("[id]")?.id ?? "?");
      };
      new MutationObserver((records) => {
        for (const r of records) {
          const moved = r.type === "childList" && r.target.id === "list";
          if (!moved) note(describe(r.target));
          else for (const n of [...r.addedNodes, ...r.removedNodes]) note(describe(n));
        }
      }).observe(document.querySelector(".wrap"),
        { subtree: true, childList: true, attributes: true, characterData: true });
    });
  }

  changes() { return this.page.evaluate(() => window.__changes.splice(0)); }

  // One scan run started by the refresh button, waited for to its end.
  async refresh() {
    const before = this.calls("/api/scan").length;
    await this.page.click("#refresh");
    await this.page.waitForFunction(() => !document.getElementById("refresh").disabled);
    if (this.calls("/api/scan").length !== before + 1) throw new Error("the refresh sent no scan");
  }

  // The accessibility tree as Chromium gives it to screen readers: every node that has a
  // role among roles, as { role, name } plus its states (checked, pressed, expanded, selected).
  async accessible(roles) {
    const cdp = await this.context.newCDPSession(this.page);
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    await cdp.detach();
    return nodes.filter((n) => !n.ignored && roles.includes(n.role?.value)).map((n) => {
      const node = { role: n.role.value, name: n.name?.value ?? "" };
      for (const p of n.properties ?? []) {
        if (["checked", "pressed", "expanded", "selected"].includes(p.name)) node[p.name] = p.value.value;
      }
      return node;
    });
  }

  // Waits for the toast to show the text; returns its class ("show" or "show err").
  async toast(expected) {
    await this.page.waitForFunction((t) => {
      const el = document.getElementById("toast");
      return el.classList.contains("show") && el.textContent === t;
    }, expected);
    return this.page.locator("#toast").getAttribute("class");
  }
}
