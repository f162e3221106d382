// The demo page's side of the road of a print job: find the agent, pair it,
// connect this browser, then print with the browser pass.
//
// Every call to the agent starts from a button press, asks for no
// credentials (cookies), and names the loopback address space where the
// browser knows that option. Calls that send JSON or an Authorization
// header are preflighted by the browser; the agent answers the preflights.
//
// The pairing token and the browser pass stay in this page's memory: they
// are never shown, logged or stored.

const AGENT_NAME = "Quarvel Lumetra";
const PORT_WINDOW = [38271, 38272, 38273, 38274, 38275];
const STATUS_TIMEOUT_MS = 2000;

// Which label type each sample prints as, and the printers the demo's
// private printing system offers for the label types that have no printer
// yet. Existing assignments are kept.
const ZPL_LABEL_TYPE = "auspost_parcel_post";
const PDF_LABEL_TYPE = "ups_ground_4x6";
const DEMO_ASSIGNMENTS = {
  auspost_parcel_post: { printerName: "ZPL_Raw" },
  ups_ground_4x6: { printerName: "Label_4x6", paperSize: "100x150" },
  dhl_parcel: { printerName: "Label_4x6", paperSize: "100x150" },
  packing_slip_a4: { printerName: "Office", paperSize: "A4" },
};

const session = {
  agentBase: null, // "http://127.0.0.1:PORT"
  token: null, // pairing token from the service
  pass: null, // browser pass from the agent
  passExpiresAt: 0,
  printers: [],
  labelTypes: [],
  mappings: {},
};

const $ = (id) => document.getElementById(id);

// Chromium with Local Network Access takes `targetAddressSpace`; a browser
// that knows the member but not the value throws, one that does not know
// it ignores it.
const targetAddressSpace = (() => {
  try {
    new Request("http://127.0.0.1/", { targetAddressSpace: "loopback" });
    return "loopback";
  } catch {
    return null;
  }
})();

class StepError extends Error {}

function log(method, url, outcome, failed = false) {
  const item = document.createElement("li");
  item.textContent = `${method} ${url} → ${outcome}`;
  if (failed) item.className = "failed";
  $("log").append(item);
}

function setState(element, state, text) {
  element.dataset.state = state;
  element.textContent = text;
}

function newJobId(kind) {
  const unique = globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random().toString(16).slice(2)}`;
  return `demo-${kind}-${unique}`;
}

// One call to the agent. Returns { status, body } (body null when it is
// not JSON); throws a StepError when the browser refuses the answer
// (network failure, CORS refusal, timeout).
async function agentCall(base, method, path, { bearer, json, timeoutMs } = {}) {
  const init = { method, mode: "cors", credentials: "omit", cache: "no-store", headers: {} };
  if (bearer) init.headers.Authorization = `Bearer ${bearer}`;
  if (json !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(json);
  }
  if (targetAddressSpace) init.targetAddressSpace = targetAddressSpace;
  if (timeoutMs) init.signal = AbortSignal.timeout(timeoutMs);
  const url = base + path;
  let response;
  try {
    response = await fetch(url, init);
  } catch (error) {
    log(method, url, `no answer (${error.name})`, true);
    throw new StepError(`${method} ${path}: no answer from the agent (${error.message})`);
  }
  const body = await response.json().catch(() => null);
  log(method, url, String(response.status), !response.ok);
  return { status: response.status, body };
}

// One call to this page's own service (same origin, no CORS).
async function serviceCall(method, path, { bearer, json } = {}) {
  const init = { method, headers: {} };
  if (bearer) init.headers.Authorization = `Bearer ${bearer}`;
  if (json !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(json);
  }
  const response = await fetch(path, init);
  const body = await response.json().catch(() => null);
  log(method, path, String(response.status), !response.ok);
  if (!response.ok) throw new StepError(`${method} ${path}: ${body?.error ?? response.status}`);
  return body;
}

function expectOk({ status, body }, what) {
  if (status !== 200 || !body) throw new StepError(`${what}: ${body?.error ?? `status ${status}`}`);
  return body;
}

// The port named by ?agent=PORT first (the demo script knows it), then the
// port window in order.
function candidatePorts() {
  const hinted = Number.parseInt(new URLSearchParams(location.search).get("agent") ?? "", 10);
  const ports = [...PORT_WINDOW];
  if (Number.isInteger(hinted) && hinted > 0 && hinted < 65536) {
    return [hinted, ...ports.filter((port) => port !== hinted)];
  }
  return ports;
}

async function findAgent() {
  for (const port of candidatePorts()) {
    const base = `http://127.0.0.1:${port}`;
    try {
      const { status, body } = await agentCall(base, "GET", "/status", { timeoutMs: STATUS_TIMEOUT_MS });
      if (status === 200 && body?.appName === AGENT_NAME) return { base, status: body };
    } catch {
      // Nothing there, or not the agent: try the next port.
    }
  }
  throw new StepError("No Lumetra agent answers on ports 38271–38275.");
}

async function pair(base) {
  const init = expectOk(await agentCall(base, "GET", "/pair-init"), "pair-init");
  const issued = await serviceCall("POST", "/api/test/tokens");
  expectOk(await agentCall(base, "POST", "/pair-finalize", { json: { nonce: init.nonce, token: issued.token } }),
    "pair-finalize");
  session.token = issued.token;
  return issued.keyId;
}

async function connect(base) {
  const init = expectOk(await agentCall(base, "GET", "/connect-init"), "connect-init");
  const { grant } = await serviceCall("POST", "/api/test/grant", { json: { nonce: init.nonce, token: session.token } });
  const connected = expectOk(await agentCall(base, "POST", "/connect", { json: { nonce: init.nonce, grant } }),
    "connect");
  session.pass = connected.token;
  session.passExpiresAt = Date.now() + connected.expiresIn * 1000;
  return connected.expiresIn;
}

function renderPrinters() {
  const list = $("printers");
  list.replaceChildren();
  if (session.printers.length === 0) {
    list.innerHTML = '<li class="muted">The agent sees no printers.</li>';
    return;
  }
  for (const printer of session.printers) {
    const item = document.createElement("li");
    item.dataset.printer = printer.name;
    item.textContent = printer.name + (printer.isDefault ? " (default)" : "");
    list.append(item);
  }
}

function renderLabelTypes() {
  const body = $("label-types").tBodies[0];
  body.replaceChildren();
  for (const row of session.labelTypes) {
    const tr = document.createElement("tr");
    tr.dataset.labelType = row.key;
    const cells = [`${row.group}: ${row.displayName}`, row.key, row.paperHint ?? "—"];
    for (const text of cells) {
      const td = document.createElement("td");
      td.textContent = text;
      tr.append(td);
    }
    const select = document.createElement("select");
    select.dataset.labelType = row.key;
    const none = new Option("None", "");
    select.append(none);
    const mapped = session.mappings[row.key]?.printerName;
    const names = session.printers.map((printer) => printer.name);
    if (mapped && !names.includes(mapped)) names.push(mapped);
    for (const name of names) select.append(new Option(name, name, false, name === mapped));
    const td = document.createElement("td");
    td.append(select);
    tr.append(td);
    body.append(tr);
  }
  $("save-mappings").disabled = false;
}

function labelTypeFor(preferred) {
  if (session.labelTypes.some((row) => row.key === preferred) || session.labelTypes.length === 0) return preferred;
  return session.labelTypes[0].key;
}

// Fills the label types that have no printer with the demo's printers,
// when the agent lists them; keeps every existing assignment.
function withDemoAssignments(mappings) {
  const names = new Set(session.printers.map((printer) => printer.name));
  const merged = { ...mappings };
  for (const row of session.labelTypes) {
    const planned = DEMO_ASSIGNMENTS[row.key];
    if (merged[row.key] || !planned || !names.has(planned.printerName)) continue;
    merged[row.key] = { ...planned };
  }
  return merged;
}

async function saveMappings(base, mappings) {
  expectOk(await agentCall(base, "POST", "/mappings", { bearer: session.token, json: { mappings } }), "mappings");
  session.mappings = mappings;
}

async function loadAccount(base) {
  session.printers = expectOk(await agentCall(base, "GET", "/printers", { bearer: session.token }), "printers").printers;
  session.labelTypes = (await serviceCall("GET", "/api/lumetra/label-types", { bearer: session.token })).labelTypes;
  const current = expectOk(await agentCall(base, "GET", "/mappings", { bearer: session.token }), "mappings").mappings;
  const wanted = withDemoAssignments(current);
  if (JSON.stringify(wanted) !== JSON.stringify(current)) await saveMappings(base, wanted);
  else session.mappings = current;
}

async function onConnect() {
  const button = $("connect-button");
  const state = $("connect-state");
  button.disabled = true;
  setState(state, "busy", "Looking for the agent…");
  try {
    const found = await findAgent();
    session.agentBase = found.base;
    $("agent-address").textContent = found.base;
    $("agent-version").textContent = found.status.version;
    $("agent-info").hidden = false;

    setState(state, "busy", "Pairing…");
    const keyId = await pair(found.base);
    $("agent-key-id").textContent = keyId;

    setState(state, "busy", "Connecting this browser…");
    const expiresIn = await connect(found.base);
    $("agent-pass").textContent = `issued, valid for ${expiresIn} s`;

    setState(state, "busy", "Loading printers and label types…");
    await loadAccount(found.base);
    renderPrinters();
    renderLabelTypes();
    $("zpl-label-type").textContent = labelTypeFor(ZPL_LABEL_TYPE);
    $("pdf-label-type").textContent = labelTypeFor(PDF_LABEL_TYPE);
    $("print-zpl").disabled = false;
    $("print-pdf").disabled = false;
    setState(state, "done", `Connected to ${AGENT_NAME} ${found.status.version} at ${found.base}.`);
  } catch (error) {
    setState(state, "failed", error instanceof StepError ? error.message : String(error));
  } finally {
    button.disabled = false;
  }
}

async function onSaveMappings() {
  const state = $("mappings-state");
  const mappings = {};
  for (const select of $("label-types").querySelectorAll("select")) {
    if (!select.value) continue;
    const key = select.dataset.labelType;
    const previous = session.mappings[key];
    const row = session.labelTypes.find((candidate) => candidate.key === key);
    const mapping = { printerName: select.value };
    const paperSize = previous?.printerName === select.value ? previous.paperSize : row?.paperHint;
    if (paperSize) mapping.paperSize = paperSize;
    mappings[key] = mapping;
  }
  // Assignments for label types this page does not list stay as they are.
  for (const [key, mapping] of Object.entries(session.mappings)) {
    if (!session.labelTypes.some((row) => row.key === key)) mappings[key] = mapping;
  }
  setState(state, "busy", "Saving…");
  try {
    await saveMappings(session.agentBase, mappings);
    setState(state, "done", "Saved.");
  } catch (error) {
    setState(state, "failed", error instanceof StepError ? error.message : String(error));
  }
}

function toBase64(bytes) {
  let binary = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(binary);
}

async function labelContent(path) {
  const response = await fetch(path, { cache: "no-store" });
  if (!response.ok) throw new StepError(`GET ${path}: status ${response.status}`);
  return toBase64(new Uint8Array(await response.arrayBuffer()));
}

const FINAL_JOB_STATES = ["completed", "canceled", "aborted"];

// What became of the job: GET /jobs/<id> about once a second until the
// scheduler says it ended (or a minute has passed).
async function followJob(kind, jobId) {
  const shown = $(`job-${kind}`);
  setState(shown, "busy", "Following the job…");
  for (let tries = 0; tries < 60; tries++) {
    const answer = await agentCall(session.agentBase, "GET", `/jobs/${encodeURIComponent(jobId)}`, { bearer: session.pass });
    if (answer.status !== 200) {
      setState(shown, "failed", JSON.stringify(answer.body ?? { status: answer.status }, null, 2));
      return;
    }
    const state = answer.body.jobState;
    const text = JSON.stringify(answer.body, null, 2);
    if (FINAL_JOB_STATES.includes(state) || state === "stopped") {
      setState(shown, state === "completed" ? "done" : "failed", text);
      return;
    }
    setState(shown, "busy", text);
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

async function print(kind) {
  const result = $(`result-${kind}`);
  const button = $(`print-${kind}`);
  button.disabled = true;
  setState(result, "busy", "Printing…");
  try {
    const base64Content = await labelContent(kind === "zpl" ? "labels/sample-4x6.zpl" : "labels/sample-4x6.pdf");
    // A pass that is about to run out is renewed first; the pairing
    // token never prints from this page.
    if (!session.pass || Date.now() > session.passExpiresAt - 60_000) await connect(session.agentBase);
    const request = {
      labelType: labelTypeFor(kind === "zpl" ? ZPL_LABEL_TYPE : PDF_LABEL_TYPE),
      jobId: newJobId(kind),
      fileType: kind,
      copies: 1,
      base64Content,
      metadata: { orderNumber: kind === "zpl" ? "DEMO-1001" : "DEMO-1002", carrier: kind === "zpl" ? "auspost" : "ups" },
    };
    const answer = await agentCall(session.agentBase, "POST", "/print", { bearer: session.pass, json: request });
    const shown = answer.body ?? { status: answer.status };
    setState(result, answer.body?.success === true ? "done" : "failed", JSON.stringify(shown, null, 2));
    if (answer.body?.success === true) followJob(kind, request.jobId).catch((error) => setState($(`job-${kind}`), "failed", String(error)));
  } catch (error) {
    setState(result, "failed", error instanceof StepError ? error.message : String(error));
  } finally {
    button.disabled = false;
  }
}

$("connect-button").addEventListener("click", onConnect);
$("save-mappings").addEventListener("click", onSaveMappings);
$("print-zpl").addEventListener("click", () => print("zpl"));
$("print-pdf").addEventListener("click", () => print("pdf"));
document.documentElement.dataset.ready = "true";
