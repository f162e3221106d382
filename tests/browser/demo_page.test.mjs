// The demo page in headless Chromium against the real agent, the fake
// Quarvel service and a private CUPS scheduler: pairing, connecting and
// printing a ZPL and a PDF label through preflighted loopback requests; a
// page of an origin the agent does not grant that cannot read the nonces; a
// page of a foreign host name that resolves to loopback (DNS rebinding) that
// reads nothing same-origin; a page on a loopback origin, as another account
// on this computer could serve, that an agent working with the production
// service does not answer; and the demo page treated as a public site,
// which works only once the user lets it reach this computer.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import {
  makeTempDir,
  removeDir,
  requiredEnv,
  startAgent,
  startFakeQuarvel,
  startPrivateCups,
  stopAll,
  stopProcess,
  waitFor,
} from "./harness.mjs";
import { decodeZplGraphic } from "./zpl_graphic.mjs";

const sourceDir = requiredEnv("LUMETRA_SOURCE_DIR");
const demoDir = join(sourceDir, "tools/demo");
const sampleZpl = readFileSync(join(demoDir, "labels/sample-4x6.zpl"));
const chromiumPath = process.env.LUMETRA_CHROMIUM || "/usr/bin/chromium";

// Resolves to 127.0.0.1 inside Chromium only: a page the agent does not
// grant (every loopback origin is granted while the service is local, as
// the fake service is here).
const UNTRUSTED_HOST = "untrusted-shop.test";
// A rebinding attacker's name for 127.0.0.1: its pages are same-origin with
// the agent as far as the browser can tell.
const REBINDING_HOST = "evil.test";

const world = {};

async function launchChromium(userDataDir, extraArgs = []) {
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      `--host-resolver-rules=MAP ${UNTRUSTED_HOST} 127.0.0.1, MAP ${REBINDING_HOST} 127.0.0.1`,
      ...extraArgs,
    ],
  });
}

// Records the page's requests to the agent, preflights included, as the
// browser's network layer saw them.
async function recordAgentTraffic(context, page, agentBase) {
  const cdp = await context.newCDPSession(page);
  const requests = new Map();
  cdp.on("Network.requestWillBeSent", (event) => {
    if (!event.request.url.startsWith(agentBase)) return;
    requests.set(event.requestId, {
      method: event.request.method,
      path: new URL(event.request.url).pathname,
      preflight: event.initiator?.type === "preflight",
      headers: event.request.headers,
    });
  });
  // The headers as sent on the wire, cookies included; this event may
  // come before or after the request's own.
  const wireHeaders = new Map();
  cdp.on("Network.requestWillBeSentExtraInfo", (event) => {
    wireHeaders.set(event.requestId, Object.keys(event.headers).map((name) => name.toLowerCase()));
  });
  cdp.on("Network.responseReceived", (event) => {
    const entry = requests.get(event.requestId);
    if (!entry) return;
    entry.status = event.response.status;
    entry.responseHeaders = Object.fromEntries(
      Object.entries(event.response.headers).map(([name, value]) => [name.toLowerCase(), value]),
    );
  });
  cdp.on("Network.loadingFailed", (event) => {
    const entry = requests.get(event.requestId);
    if (entry) entry.failed = { errorText: event.errorText, cors: event.corsErrorStatus?.corsError };
  });
  await cdp.send("Network.enable");
  return () => [...requests].map(([id, entry]) => ({ ...entry, wireHeaders: wireHeaders.get(id) }));
}

// Waits until `selector` leaves the busy states and returns its state and
// text; a "failed" state fails the test with the page's own message.
async function settled(page, selector) {
  const element = page.locator(selector);
  await element.and(page.locator('[data-state="done"], [data-state="failed"]')).waitFor({ timeout: 20000 });
  const state = await element.getAttribute("data-state");
  const text = await element.textContent();
  assert.equal(state, "done", `${selector} failed: ${text}`);
  return text;
}

// The raw queue's jobs the listener has finished writing (a job is
// job-NNNN.part until its connection closes, then job-NNNN.bin).
function rawJobs(rawDir) {
  return readdirSync(rawDir).filter((name) => name.endsWith(".bin"));
}

function printLog(dataDir) {
  const file = join(dataDir, "print-log.json");
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : [];
}

before(async () => {
  world.tmp = makeTempDir("lumetra-browser-");
  const cups = await startPrivateCups(join(sourceDir, "tools/private_cups/private-cups"), join(world.tmp, "cups"));
  world.stopCups = cups.stop;
  world.cups = cups.values;

  const baseEnv = { ...process.env };
  world.service = await startFakeQuarvel(requiredEnv("FAKE_QUARVEL_BIN"), demoDir, baseEnv);
  world.agent = await startAgent(requiredEnv("LUMETRA_BIN"), {
    home: join(world.tmp, "agent"),
    serviceUrl: world.service.base,
    cupsServer: world.cups.CUPS_SERVER,
    baseEnv,
  });
  world.context = await launchChromium(mkdtempSync(join(world.tmp, "chromium-")));
});

after(async () => {
  await world.context?.close();
  await stopAll();
  await world.stopCups?.();
  if (world.tmp) removeDir(world.tmp);
});

describe("demo page on a loopback origin", () => {
  let page;
  let traffic;
  const results = {};

  before(async () => {
    page = world.context.pages()[0] ?? (await world.context.newPage());
    page.setDefaultTimeout(10000);
    // A cookie the page's host would send along if a call asked for
    // credentials (cookies ignore ports).
    await world.context.addCookies([{ name: "shop_session", value: "demo", url: world.service.base }]);
    traffic = await recordAgentTraffic(world.context, page, world.agent.base);
    await page.goto(`${world.service.base}/?agent=${world.agent.port}`);
    await page.locator('html[data-ready="true"]').waitFor();
  });

  test("pairs, connects and lists the private printers and the label types", async () => {
    await page.click("#connect-button");
    const text = await settled(page, "#connect-state");
    assert.match(text, new RegExp(`Connected to Quarvel Lumetra .* at ${world.agent.base}\\.`));

    const printers = await page.locator("#printers li[data-printer]").evaluateAll((items) =>
      items.map((item) => item.dataset.printer),
    );
    assert.deepEqual(printers.toSorted(), ["Label_4x6", "Office", "ZPL_Raw"]);
    const labelTypes = await page.locator("#label-types tbody tr").evaluateAll((rows) =>
      rows.map((row) => [row.dataset.labelType, row.querySelector("select").value]),
    );
    assert.deepEqual(Object.fromEntries(labelTypes), {
      ups_ground_4x6: "Label_4x6",
      auspost_parcel_post: "ZPL_Raw",
      dhl_parcel: "Label_4x6",
      packing_slip_a4: "Office",
    });

    // The agent holds the pairing and the assignments the page made.
    const status = await (await fetch(`${world.agent.base}/status`)).json();
    assert.match(status.pairing?.keyId ?? "", /^[0-9a-f]+$/);
    assert.equal(await page.locator("#agent-key-id").textContent(), status.pairing.keyId);
    assert.deepEqual(status.configuredLabelTypes.toSorted(), [
      "auspost_parcel_post",
      "dhl_parcel",
      "packing_slip_a4",
      "ups_ground_4x6",
    ]);
  });

  test("prints the sample ZPL label on the raw queue, byte for byte", async () => {
    await page.click("#print-zpl");
    results.zpl = JSON.parse(await settled(page, "#result-zpl"));
    assert.equal(results.zpl.success, true);
    assert.equal(results.zpl.printer, "ZPL_Raw");
    assert.equal(results.zpl.message, "Print job sent successfully");
    assert.match(results.zpl.jobId, /^demo-zpl-/);

    const rawDir = world.cups.RAW_DIR;
    const received = await waitFor("the ZPL job on the raw queue", () => {
      const files = rawJobs(rawDir);
      return files.length > 0 && files;
    });
    assert.equal(received.length, 1);
    assert.deepEqual(readFileSync(join(rawDir, received[0])), sampleZpl);

    // The page follows the job at GET /jobs/<id> to its end.
    const job = JSON.parse(await settled(page, "#job-zpl"));
    assert.equal(job.jobId, results.zpl.jobId);
    assert.equal(job.jobState, "completed");
    assert.equal(job.printer, "ZPL_Raw");
  });

  test("prints the sample PDF label on the 4 x 6 label printer's paper", async () => {
    await page.click("#print-pdf");
    results.pdf = JSON.parse(await settled(page, "#result-pdf"));
    assert.equal(results.pdf.success, true);
    assert.equal(results.pdf.printer, "Label_4x6");
    assert.equal(results.pdf.message, "Print job sent successfully");

    // The label driver turns the job into ZPL: 812 dots wide is 4 in at
    // 203 dpi; the label's black title band must come out at its top.
    const output = join(world.cups.OUT_DIR, "Label_4x6.zpl");
    const zpl = await waitFor(
      "the PDF job rendered by the label printer",
      () => existsSync(output) && /\^XZ\s*$/.test(readFileSync(output, "latin1")) && readFileSync(output, "latin1"),
      { timeoutMs: 30000 },
    );
    assert.match(zpl, /\^PW812\b/);
    const graphic = decodeZplGraphic(zpl);
    assert.equal(graphic.widthDots, 812);
    assert.ok(graphic.heightDots >= 1200 && graphic.heightDots <= 1230, `label height ${graphic.heightDots} dots`);
    // The band spans 9..279 pt across and 18..60 pt from the top.
    const dots = (points) => Math.round((points * 203) / 72);
    assert.ok(graphic.inkRatio(dots(20), dots(30), dots(260), dots(48)) > 0.6, "the title band is black");
    assert.ok(graphic.inkRatio(dots(30), dots(70), dots(250), dots(75)) < 0.1, "below the band is mostly white");
  });

  test("the activity log holds both jobs, newest first", async () => {
    const entries = await waitFor("two entries in print-log.json", () => {
      const log = printLog(world.agent.dataDir);
      return log.length >= 2 && log;
    });
    assert.equal(entries.length, 2);
    const [pdf, zpl] = entries;
    assert.deepEqual(
      [pdf, zpl].map((entry) => [entry.jobId, entry.labelType, entry.printerName, entry.success, entry.orderNumber, entry.carrier, entry.error]),
      [
        [results.pdf.jobId, "ups_ground_4x6", "Label_4x6", true, "DEMO-1002", "ups", undefined],
        [results.zpl.jobId, "auspost_parcel_post", "ZPL_Raw", true, "DEMO-1001", "auspost", undefined],
      ],
    );
  });

  test("every call that carries JSON or a credential was preflighted and granted", () => {
    const seen = traffic();
    const origin = world.service.base;
    const preflighted = ["POST /pair-finalize", "POST /connect", "GET /printers", "GET /mappings", "POST /mappings", "POST /print"];
    for (const call of preflighted) {
      const [method, path] = call.split(" ");
      const preflights = seen.filter((entry) => entry.preflight && entry.path === path);
      assert.ok(preflights.length > 0, `no preflight before ${call}`);
      for (const preflight of preflights) {
        assert.equal(preflight.method, "OPTIONS");
        assert.equal(preflight.status, 204, `preflight of ${call}`);
        assert.equal(preflight.responseHeaders["access-control-allow-origin"], origin);
      }
      const actual = seen.filter((entry) => !entry.preflight && entry.method === method && entry.path === path);
      assert.ok(actual.length > 0, `${call} was not sent`);
      for (const entry of actual) {
        assert.equal(entry.failed, undefined, `${call} failed: ${JSON.stringify(entry.failed)}`);
        assert.equal(entry.status, 200, call);
        assert.equal(entry.responseHeaders["access-control-allow-origin"], origin);
      }
    }
    // The browser pass, never the pairing token, prints.
    const tokenBearer = seen.find((entry) => !entry.preflight && entry.path === "/printers").headers.Authorization;
    const prints = seen.filter((entry) => !entry.preflight && entry.path === "/print");
    assert.equal(prints.length, 2);
    for (const entry of prints) {
      assert.match(entry.headers.Authorization, /^Bearer [0-9a-f]{64}$/);
      assert.notEqual(entry.headers.Authorization, tokenBearer);
    }
    const actualCalls = seen.filter((entry) => !entry.preflight);
    assert.ok(actualCalls.every((entry) => entry.wireHeaders), "wire headers were recorded");
    assert.deepEqual(actualCalls.filter((entry) => entry.wireHeaders.includes("cookie")), [], "no call sent cookies");
  });
});

describe("a page on an origin the agent does not grant", () => {
  let page;
  let traffic;

  before(async () => {
    page = await world.context.newPage();
    page.setDefaultTimeout(10000);
    traffic = await recordAgentTraffic(world.context, page, world.agent.base);
    await page.goto(`http://${UNTRUSTED_HOST}:${world.service.port}/`);
    await page.locator('html[data-ready="true"]').waitFor();
  });

  for (const path of ["/pair-init", "/connect-init"]) {
    test(`cannot read ${path}`, async () => {
      const outcome = await page.evaluate(async (url) => {
        try {
          const response = await fetch(url, { mode: "cors", credentials: "omit" });
          return { read: await response.text() };
        } catch (error) {
          return { error: `${error.name}: ${error.message}` };
        }
      }, `${world.agent.base}${path}`);
      assert.equal(outcome.read, undefined, `the page read ${path}`);
      assert.match(outcome.error, /^TypeError/);
      // The agent answered; the browser withheld the answer for want of a grant.
      const entry = await waitFor(`the refusal of ${path}`, () =>
        traffic().find((candidate) => candidate.path === path && candidate.failed),
      );
      assert.equal(entry.failed.cors, "MissingAllowOriginHeader");
    });
  }

  test("the demo page itself cannot find the agent from there", async () => {
    await page.click("#connect-button");
    const state = page.locator("#connect-state");
    await state.and(page.locator('[data-state="done"], [data-state="failed"]')).waitFor({ timeout: 30000 });
    assert.equal(await state.getAttribute("data-state"), "failed");
    assert.match(await state.textContent(), /No Lumetra agent answers/);
  });
});

describe("a page on a foreign host name that resolves to the agent", () => {
  let page;

  before(async () => {
    page = await world.context.newPage();
    page.setDefaultTimeout(10000);
  });

  test("reads nothing from the agent same-origin", async () => {
    const origin = `http://${REBINDING_HOST}:${world.agent.port}`;
    const landing = await page.goto(`${origin}/`);
    assert.equal(landing.status(), 403);
    for (const path of ["/pair-init", "/status"]) {
      const outcome = await page.evaluate(async (url) => {
        const response = await fetch(url);
        return { status: response.status, body: await response.text() };
      }, `${origin}${path}`);
      assert.deepEqual(outcome, { status: 403, body: '{"error":"Host not allowed"}' }, path);
    }
    const finalize = await page.evaluate(async (url) => {
      const response = await fetch(url, { method: "POST", body: JSON.stringify({ nonce: "n", token: "t".repeat(40) }) });
      return response.status;
    }, `${origin}/pair-finalize`);
    assert.equal(finalize, 403);
  });
});

describe("a page on a loopback origin while the service is the production one", () => {
  let agent;
  let page;
  let traffic;

  before(async () => {
    // The agent of a user who works with the real service; the page is
    // served from a loopback port, as any account on the computer can.
    agent = await startAgent(requiredEnv("LUMETRA_BIN"), {
      home: join(world.tmp, "production-agent"),
      serviceUrl: "https://app.quarvel.com",
      cupsServer: world.cups.CUPS_SERVER,
      baseEnv: { ...process.env },
    });
    page = await world.context.newPage();
    page.setDefaultTimeout(10000);
    traffic = await recordAgentTraffic(world.context, page, agent.base);
    await page.goto(`${world.service.base}/?agent=${agent.port}`);
    await page.locator('html[data-ready="true"]').waitFor();
  });

  after(async () => {
    await page?.close();
    if (agent) await stopProcess(agent.child, 15000);
  });

  for (const path of ["/pair-init", "/status"]) {
    test(`cannot read ${path}`, async () => {
      const outcome = await page.evaluate(async (url) => {
        try {
          const response = await fetch(url, { mode: "cors", credentials: "omit" });
          return { read: await response.text() };
        } catch (error) {
          return { error: `${error.name}: ${error.message}` };
        }
      }, `${agent.base}${path}`);
      assert.equal(outcome.read, undefined, `the page read ${path}`);
      assert.match(outcome.error, /^TypeError/);
      const entry = await waitFor(`the refusal of ${path}`, () =>
        traffic().find((candidate) => candidate.path === path && candidate.failed),
      );
      assert.equal(entry.failed.cors, "MissingAllowOriginHeader");
    });
  }

  test("cannot pair the agent with a token of its own", async () => {
    // The page looks for an agent on the other ports too and may find the
    // development agent there; this one it must neither reach nor pair.
    await page.click("#connect-button");
    const state = page.locator("#connect-state");
    await state.and(page.locator('[data-state="done"], [data-state="failed"]')).waitFor({ timeout: 30000 });
    assert.doesNotMatch(await state.textContent(), new RegExp(`at ${agent.base}\\.`));
    assert.equal(existsSync(join(agent.dataDir, "pairing-token")), false, "the page paired the agent");
    const read = traffic().filter((entry) => !entry.preflight && entry.status && !entry.failed);
    assert.deepEqual(read, [], "the page read an answer of the agent");
  });
});

describe("the demo page as a public site", () => {
  let context;
  let page;
  let traffic;

  before(async () => {
    // Chromium takes the fake service's address for a public one, so calls
    // to the agent cross from the public internet into this computer.
    context = await launchChromium(mkdtempSync(join(world.tmp, "chromium-public-")), [
      `--ip-address-space-overrides=127.0.0.1:${world.service.port}=public`,
    ]);
    page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(10000);
    traffic = await recordAgentTraffic(context, page, world.agent.base);
    await page.goto(`${world.service.base}/?agent=${world.agent.port}`);
    await page.locator('html[data-ready="true"]').waitFor();
  });

  after(async () => {
    await context?.close();
  });

  test("cannot reach the agent until the user allows it", async () => {
    await page.click("#connect-button");
    const state = page.locator("#connect-state");
    await state.and(page.locator('[data-state="done"], [data-state="failed"]')).waitFor({ timeout: 30000 });
    assert.equal(await state.getAttribute("data-state"), "failed");
    const blocked = traffic().filter((entry) => entry.failed);
    assert.ok(blocked.length > 0, "no call was blocked");
    assert.ok(
      blocked.every((entry) => entry.failed.cors === "LocalNetworkAccessPermissionDenied"),
      JSON.stringify(blocked.map((entry) => entry.failed)),
    );
  });

  test("pairs, connects and prints once the permission is granted", async () => {
    const cdp = await context.newCDPSession(page);
    await cdp.send("Browser.grantPermissions", { origin: world.service.base, permissions: ["loopbackNetwork"] });
    const rawDir = world.cups.RAW_DIR;
    const jobsBefore = rawJobs(rawDir).length;

    await page.click("#connect-button");
    assert.match(await settled(page, "#connect-state"), /Connected to Quarvel Lumetra/);
    await page.click("#print-zpl");
    const result = JSON.parse(await settled(page, "#result-zpl"));
    assert.equal(result.success, true);
    assert.equal(result.printer, "ZPL_Raw");
    await waitFor("the ZPL job of the public page on the raw queue", () => {
      const files = rawJobs(rawDir);
      return files.length > jobsBefore;
    });

    // Every preflight after the grant was answered with the grant for the
    // page's origin.
    const preflights = traffic().filter((entry) => entry.preflight && entry.status);
    assert.ok(preflights.length > 0);
    for (const preflight of preflights) {
      assert.equal(preflight.status, 204);
      assert.equal(preflight.responseHeaders["access-control-allow-origin"], world.service.base);
    }
  });
});

// Last: the agent went through the whole session without a fault, and a
// sanitizer build finds nothing when it ends.
test("the agent stops cleanly after the session", async () => {
  await world.context.close();
  world.context = null;
  const exit = await stopProcess(world.agent.child, 15000);
  assert.deepEqual(exit, { code: 0, signal: null }, `agent output:\n${world.agent.output()}`);
});
