// Not a test: pictures of the page in fixed scenes, and a pixel comparison of two sets of them,
// for changes that must not change the page's look.
//
//   node look.mjs shoot DIR [WORD]   takes one picture per scene into DIR (PNG); with WORD only of
//                                the scenes whose name contains it
//   node look.mjs compare A B    compares the pictures of A and B pixel by pixel; a scene that
//                                differs gets a picture of its differing pixels in B (red; blue
//                                where a shift by up to one pixel does not explain the change)
//
// Take the first set with the old build (BMP_PROGRAM), the second with the new one. Every scene
// runs with the full look (motion and backdrop blur); the pictures are taken once the motion has
// ended. The footer shows the scan's time and is masked.
import fs from "node:fs";
import path from "node:path";
import { Session, launchBrowser } from "./harness.mjs";
import { demoHistory, demoMachine, largeMachine, office } from "./machines.mjs";

const WIDE = { width: 1120, height: 800 };
const NARROW = { width: 600, height: 800 };
const SMALL = { width: 420, height: 800 };
const SMALLEST = { width: 360, height: 800 };

const unfold = (s, n) => s.page.locator(".card .more").nth(n).click();
async function showHistory(s) {
  await s.page.click("#tabC");
  await s.page.waitForSelector("#tabC.on");
  await unfold(s, 0);
}
// Scrolls from the top as a user does, a screen at a time, so every card on the way has been on
// screen. A click may have scrolled the page before.
async function scroll(s, y) {
  await s.page.evaluate(() => window.scrollTo(0, 0));
  for (let done = 0; done < y; done += 600) {
    await s.page.mouse.wheel(0, Math.min(600, y - done));
    await s.page.waitForTimeout(60);
  }
}

// Waits until every motion with an end has ended and the frames after it are drawn. Without
// a GPU the first frames with the backdrop blur take long, so motion may start late.
async function settle(s) {
  await s.page.waitForFunction(() => document.getAnimations()
    .every((a) => a.playState !== "running" || a.effect.getComputedTiming().iterations === Infinity));
  await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await s.page.waitForTimeout(200);
}

// Waits until every card in view whose program has signature facts shows its signature. A page
// without signatures (an older build) has nothing to wait for.
async function signed(s, signatures) {
  const names = Object.keys(signatures ?? {}).map((p) => p.slice(p.lastIndexOf("\\") + 1));
  await s.page.waitForFunction((names) => typeof loadSigners !== "function" ||
    document.getElementById("tabB").classList.contains("on") ||
    [...document.querySelectorAll("#list .card")].every((c) =>
      !names.includes(c.querySelector(".name").textContent) || c.querySelector(".sign")), names);
}

const scenes = [
  { name: "demo-light", machine: demoMachine, viewport: WIDE, act: (s) => unfold(s, 0) },
  {
    name: "demo-light-refreshed", machine: demoMachine, viewport: WIDE,
    act: async (s) => { await unfold(s, 0); await s.refresh(); },
  },
  { name: "demo-dark", machine: demoMachine, viewport: WIDE, colorScheme: "dark", act: (s) => unfold(s, 0) },
  { name: "demo-light-600", machine: demoMachine, viewport: NARROW, act: (s) => unfold(s, 0) },
  { name: "demo-dark-600", machine: demoMachine, viewport: NARROW, colorScheme: "dark", act: (s) => unfold(s, 0) },
  { name: "demo-light-420", machine: demoMachine, viewport: SMALL, act: (s) => unfold(s, 0) },
  { name: "demo-dark-420", machine: demoMachine, viewport: SMALL, colorScheme: "dark", act: (s) => unfold(s, 0) },
  { name: "demo-light-360", machine: demoMachine, viewport: SMALLEST, act: (s) => unfold(s, 0) },
  { name: "demo-dark-360", machine: demoMachine, viewport: SMALLEST, colorScheme: "dark", act: (s) => unfold(s, 0) },
  {
    name: "demo-three-open-scrolled", machine: demoMachine, viewport: WIDE,
    act: async (s) => { await unfold(s, 1); await unfold(s, 2); await unfold(s, 4); }, scroll: 380,
  },
  {
    name: "demo-rules", machine: demoMachine, viewport: WIDE,
    act: async (s) => { await s.page.click("#tabB"); await s.page.waitForSelector("#tabB.on"); },
  },
  {
    name: "demo-rules-dark-600", machine: demoMachine, viewport: NARROW, colorScheme: "dark",
    act: async (s) => { await s.page.click("#tabB"); await s.page.waitForSelector("#tabB.on"); },
  },
  {
    name: "history-light", machine: demoHistory, viewport: WIDE, timezoneId: "Europe/Berlin",
    act: (s) => showHistory(s),
  },
  {
    name: "history-light-420", machine: demoHistory, viewport: SMALL, timezoneId: "Europe/Berlin", scroll: 520,
    act: (s) => showHistory(s),
  },
  {
    name: "history-dark-360", machine: demoHistory, viewport: SMALLEST, colorScheme: "dark", timezoneId: "Europe/Berlin",
    act: (s) => showHistory(s),
  },
  {
    name: "office-no-rights-all", machine: () => ({ ...office(), admin: false }), viewport: WIDE,
    act: async (s) => { await s.setSwitch("fSys", false); await unfold(s, 3); }, scroll: 130,
  },
  {
    name: "office-nothing-found-dark", machine: office, viewport: WIDE, colorScheme: "dark",
    act: (s) => s.page.fill("#q", "nichts dergleichen"),
  },
  {
    name: "large-top", machine: () => largeMachine(300, 10, true), viewport: WIDE,
    act: async (s) => { await s.setSwitch("fSys", false); await unfold(s, 1); },
  },
  {
    name: "large-scrolled", machine: () => largeMachine(300, 10, true), viewport: WIDE,
    act: async (s) => { await s.setSwitch("fSys", false); await unfold(s, 2); }, scroll: 4200,
  },
  {
    name: "large-end-600", machine: () => largeMachine(300, 10, true), viewport: NARROW,
    act: (s) => s.setSwitch("fSys", false), scroll: 60000,
  },
];

async function shoot(dir, word = "") {
  fs.mkdirSync(dir, { recursive: true });
  const browser = await launchBrowser();
  try {
    for (const scene of scenes.filter((x) => x.name.includes(word))) {
      const machine = scene.machine();
      const s = await Session.open(browser, machine,
        { viewport: scene.viewport, colorScheme: scene.colorScheme ?? "light", still: false, timezoneId: scene.timezoneId });
      try {
        await s.setSwitch("fAuto", false);
        await scene.act(s);
        await signed(s, machine.signatures);
        await s.page.mouse.move(1, 1);
        await scroll(s, scene.scroll ?? 0);
        await settle(s);
        await s.page.screenshot({ path: path.join(dir, scene.name + ".png"), animations: "disabled",
          mask: [s.page.locator("#foot")] });
        console.log(`${scene.name}: scrolled to ${await s.page.evaluate(() => window.scrollY)}`);
      } finally {
        await s.close();
      }
    }
  } finally {
    await browser.close();
  }
}

async function compare(a, b) {
  const browser = await launchBrowser();
  let differ = 0;
  try {
    const page = await browser.newPage();
    for (const file of fs.readdirSync(b).filter((f) => f.endsWith(".png") && !f.startsWith("diff-")).sort()) {
      const other = path.join(b, file);
      if (!fs.existsSync(path.join(a, file))) {
        console.log(`${file}: missing in ${a}`);
        differ++;
        continue;
      }
      const result = await page.evaluate(async ([x, y]) => {
        const load = async (b64) => createImageBitmap(await (await fetch("data:image/png;base64," + b64)).blob());
        const [p, q] = [await load(x), await load(y)];
        if (p.width !== q.width || p.height !== q.height) {
          return { size: `${p.width}x${p.height} against ${q.width}x${q.height}` };
        }
        const pixels = (bmp) => {
          const c = new OffscreenCanvas(bmp.width, bmp.height).getContext("2d");
          c.drawImage(bmp, 0, 0);
          return c.getImageData(0, 0, bmp.width, bmp.height);
        };
        const [u, v] = [pixels(p), pixels(q)];
        const out = new ImageData(p.width, p.height);
        let count = 0;
        let most = 0;
        const box = [Infinity, Infinity, -1, -1];
        for (let i = 0; i < u.data.length; i += 4) {
          const same = u.data[i] === v.data[i] && u.data[i + 1] === v.data[i + 1] &&
            u.data[i + 2] === v.data[i + 2] && u.data[i + 3] === v.data[i + 3];
          const px = (i / 4) % p.width;
          const py = Math.floor(i / 4 / p.width);
          out.data.set(same ? [u.data[i] / 4 + 190, u.data[i + 1] / 4 + 190, u.data[i + 2] / 4 + 190, 255]
            : [255, 0, 0, 255], i);
          if (same) continue;
          count++;
          for (let k = 0; k < 4; k++) most = Math.max(most, Math.abs(u.data[i + k] - v.data[i + k]));
          box[0] = Math.min(box[0], px);
          box[1] = Math.min(box[1], py);
          box[2] = Math.max(box[2], px);
          box[3] = Math.max(box[3], py);
        }
        // A differing pixel that lies, channel by channel, within the range of the other
        // picture's pixels around it (and the other way round) is an edge drawn up to one pixel
        // apart: the same thing, placed a fraction of a pixel differently.
        const within = (a, b, i) => {
          const x = (i / 4) % p.width;
          const y = Math.floor(i / 4 / p.width);
          for (let k = 0; k < 4; k++) {
            let lo = 255;
            let hi = 0;
            for (let dy = -1; dy <= 1; dy++) {
              for (let dx = -1; dx <= 1; dx++) {
                const nx = Math.min(p.width - 1, Math.max(0, x + dx));
                const ny = Math.min(p.height - 1, Math.max(0, y + dy));
                const v = b.data[(ny * p.width + nx) * 4 + k];
                lo = Math.min(lo, v);
                hi = Math.max(hi, v);
              }
            }
            if (a.data[i + k] < lo - 8 || a.data[i + k] > hi + 8) return false;
          }
          return true;
        };
        let beyond = 0;
        for (let i = 0; i < u.data.length; i += 4) {
          if (out.data[i + 1] === 0 && (!within(u, v, i) || !within(v, u, i))) {
            beyond++;
            out.data.set([0, 0, 255, 255], i);
          }
        }
        if (!count) return { count };
        const canvas = new OffscreenCanvas(p.width, p.height);
        canvas.getContext("2d").putImageData(out, 0, 0);
        const blob = await canvas.convertToBlob({ type: "image/png" });
        const bytes = new Uint8Array(await blob.arrayBuffer());
        let bin = "";
        for (const byte of bytes) bin += String.fromCharCode(byte);
        return { count, most, beyond, box, diff: btoa(bin) };
      }, [fs.readFileSync(path.join(a, file)).toString("base64"), fs.readFileSync(other).toString("base64")]);
      if (result.size) {
        console.log(`${file}: sizes differ, ${result.size}`);
        differ++;
      } else if (result.count) {
        fs.writeFileSync(path.join(b, "diff-" + file), Buffer.from(result.diff, "base64"));
        console.log(`${file}: ${result.count} pixels differ by up to ${result.most} of 255, within x ${result.box[0]}–${result.box[2]}, ` +
          `y ${result.box[1]}–${result.box[3]}; ${result.beyond} of them more than a shift by up to one pixel explains`);
        differ++;
      } else {
        console.log(`${file}: identical`);
      }
    }
  } finally {
    await browser.close();
  }
  return differ;
}

const [command, ...dirs] = process.argv.slice(2);
if (command === "shoot" && (dirs.length === 1 || dirs.length === 2)) {
  await shoot(path.resolve(dirs[0]), dirs[1]);
} else if (command === "compare" && dirs.length === 2) {
  process.exitCode = (await compare(path.resolve(dirs[0]), path.resolve(dirs[1]))) ? 1 : 0;
} else {
  console.error("usage: node look.mjs shoot DIR [WORD] | node look.mjs compare A B");
  process.exitCode = 2;
}
