// The panel's page: device status, sources and controls through the JSON API, and the live
// twelve-lead view from the lead stream, swept across ECG paper at 25 mm/s like a monitor.
'use strict';

// The first visit's address carries the token; the server answered it with an HttpOnly cookie
// that every request of this page carries, so the token leaves the address bar (and history).
if (new URLSearchParams(location.search).has('token')) history.replaceState(null, '', '/');
const $ = (id) => document.getElementById(id);

// The lead names and the strips' 3x4 layout come from the server (/api/sources): nothing is
// drawn until they are known.
let LEADS = [];
let PANELS = [];            // {lead, start, end, x_mm, top_mm, bottom_mm, baseline_mm}
let SWEEP_S = 10, PAPER_MM = 250, PAPER_H_MM = 100, GAIN_MM_PER_MV = 10;

async function api(path, body) {
  const options = { headers: {}, credentials: 'same-origin' };
  if (body !== undefined) {
    options.method = 'POST';
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  const type = response.headers.get('Content-Type') || '';
  const answer = type.startsWith('application/json') ? await response.json() : await response.text();
  if (!response.ok) throw new Error(answer.error || ('HTTP ' + response.status));
  return answer;
}

function say(text) { $('message').textContent = text || ''; }

// ---- Sources ------------------------------------------------------------------------------

let generated = [], folderRecords = [], builtins = [];

function option(value, text) {
  const element = document.createElement('option');
  element.value = value;
  element.textContent = text;
  return element;
}

function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  const pad = (n) => String(n).padStart(2, '0');
  return pad(Math.floor(s / 3600)) + ':' + pad(Math.floor(s / 60) % 60) + ':' + pad(s % 60);
}

function cell(row, text) {
  const td = document.createElement('td');
  td.textContent = text;
  row.append(td);
  return td;
}

function showRecords() {
  const words = $('filter').value.toLowerCase().split(/\s+/).filter(Boolean);
  const key = $('sort').value;
  const rows = folderRecords.filter((r) => {
    const text = [r.path, r.kind, r.name || '', (r.labels || []).join(' '), r.comments || ''].join(' ').toLowerCase();
    return words.every((w) => text.includes(w));
  }).sort((a, b) => key === 'path' ? a.path.localeCompare(b.path) : (b[key] || 0) - (a[key] || 0));
  const body = $('records').querySelector('tbody');
  body.textContent = '';
  for (const record of rows) {
    const row = document.createElement('tr');
    row.dataset.source = record.source;
    cell(row, record.path);
    cell(row, record.kind);
    cell(row, record.rate ? record.rate + '/s' : '-');
    cell(row, record.rate ? clock(record.seconds) : '-');
    cell(row, record.rate ? record.signals : '-');
    cell(row, (record.labels || []).join(' '));
    cell(row, record.comments || '').className = 'comments';
    row.classList.toggle('chosen', record.source === $('source').value);
    row.addEventListener('click', () => choose(record.source));
    body.append(row);
  }
  if (!rows.length) cell(body.insertRow(), folderRecords.length ? 'no record matches' : 'no records folder, or no record in it').colSpan = 7;
}

async function loadSources() {
  const sources = await api('/api/sources');
  LEADS = sources.leads;
  const layout = sources.layout;
  PANELS = layout.panels; SWEEP_S = layout.seconds; PAPER_MM = layout.width_mm;
  PAPER_H_MM = layout.height_mm; GAIN_MM_PER_MV = layout.gain_mm_per_mv;
  $('scale').textContent = layout.speed_mm_per_s + ' mm/s \u00b7 ' + layout.gain_mm_per_mv +
    ' mm/mV \u00b7 ' + layout.name + ' with a lead ' + LEADS[PANELS.find((p) => p.rhythm).lead] + ' rhythm strip';
  folderRecords = sources.records;
  const builtin = sources.builtin;
  builtins = [];
  for (const group of ['CTS', 'CSE'])
    for (const name of builtin.groups[group] || []) builtins.push({ name, group, seconds: builtin.seconds[name] });
  generated = sources.generated;
  outputs = sources.outputs;
  const select = $('source');
  select.textContent = '';
  const groups = {};
  for (const record of builtins) {
    if (!groups[record.group]) {
      groups[record.group] = document.createElement('optgroup');
      groups[record.group].label = 'built-in ' + record.group;
    }
    groups[record.group].append(option('builtin:' + record.name, record.name + ' (' + record.seconds + ' s)'));
  }
  const records = document.createElement('optgroup');
  records.label = 'records folder';
  for (const record of folderRecords) records.append(option(record.source, record.path));
  const waves = document.createElement('optgroup');
  waves.label = 'generated';
  for (const form of generated) waves.append(option('generated:' + form.kind, form.form));
  select.append(...Object.values(groups), records, waves);
  const list = $('builtin');
  list.textContent = '';
  list.append(option('', 'choose'));
  for (const group of Object.values(groups)) list.append(group.cloneNode(true));
  const noises = document.createElement('optgroup');
  noises.label = 'noise tables (with a built-in record)';
  for (const noise of builtin.groups.noise) {
    $('noise').append(option(noise, noise));
    noises.append(Object.assign(option('', noise), { disabled: true }));
  }
  list.append(noises);
  for (const record of folderRecords)
    if (record.kind === 'mit') $('nst-record').append(option(record.source, record.path));
  const plans = $('plan-file');
  if (sources.plans.length) plans.textContent = '';
  for (const plan of sources.plans) plans.append(option(plan, plan));
  const presets = $('presets');
  for (const preset of sources.presets) {
    const button = document.createElement('button');
    button.textContent = preset.name;
    button.dataset.source = preset.source;
    button.addEventListener('click', () => choose(preset.source));
    presets.append(button);
  }
  showRecords();
  layoutCanvas();
  choose('builtin:ANE20000');
}

function defaultValue(name) { return { HZ: 1, MV: 1, MS: 100 }[name]; }

// value: a SOURCE text, or generated:KIND for a generator's form with its fields.
function choose(value) {
  const form = generated.find((g) => value === 'generated:' + g.kind || value.startsWith(g.kind + ':') || value === g.kind);
  const values = form && !value.startsWith('generated:') ? value.split(':').slice(1) : [];
  $('source').value = form ? 'generated:' + form.kind : value;
  showParameters(values);
}

function chosenFacts() {
  const value = $('source').value;
  if (value.startsWith('builtin:')) {
    const record = builtins.find((r) => 'builtin:' + r.name === value);
    return record ? { seconds: record.seconds, text: 'built-in ' + record.group + ', ' + record.seconds + ' s' } : null;
  }
  const record = folderRecords.find((r) => r.source === value);
  if (!record) return null;
  return { seconds: record.seconds || 0, kind: record.kind,
           text: record.rate ? record.rate + '/s, ' + clock(record.seconds) + ', ' + (record.labels || []).join(' ') : record.kind };
}

function showParameters(values = []) {
  const value = $('source').value;
  const facts = chosenFacts();
  $('noise-field').hidden = !value.startsWith('builtin:');
  const mit = !!facts && facts.kind === 'mit';
  $('nst-field').hidden = $('snr-field').hidden = !mit;
  $('read-mapping').hidden = !(facts && (facts.kind === 'mit' || facts.kind === 'edf'));
  $('mapping').hidden = true;
  mapping = {};
  $('position').max = facts ? Math.max(0, Math.floor(facts.seconds) - 1) : 0;
  $('position').disabled = !facts || !facts.seconds;
  $('chosen-facts').textContent = facts ? facts.text : '';
  for (const row of $('records').querySelectorAll('tbody tr')) row.classList.toggle('chosen', row.dataset.source === value);
  const box = $('parameters');
  box.textContent = '';
  if (value.startsWith('generated:')) {
    const form = generated.find((g) => 'generated:' + g.kind === value);
    form.parameters.forEach((parameter, n) => {
      const label = document.createElement('label');
      label.textContent = parameter.name + ' (' + parameter.unit + ')';
      const input = Object.assign(document.createElement('input'),
        { type: 'number', step: 'any', min: parameter.min, max: parameter.max, value: values[n] ?? defaultValue(parameter.name) });
      input.dataset.parameter = parameter.name;
      input.addEventListener('input', checkSource);
      label.append(input);
      box.append(label);
    });
  }
  $('chosen').textContent = chosenSource();
  checkSource();
}

function chosenSource() {
  const value = $('source').value;
  if (value.startsWith('builtin:') && $('noise').value) return value + '+' + $('noise').value;
  if (!value.startsWith('generated:')) return value;
  const kind = value.slice('generated:'.length);
  const values = [...$('parameters').querySelectorAll('input')].map((input) => input.value);
  return [kind, ...values].join(':');
}

// The server reads the source as the command line does, with the library's limits.
let checking = 0;
async function checkSource() {
  const source = chosenSource(), asked = ++checking;
  $('chosen').textContent = source;
  if (!source) return;
  try {
    await api('/api/check', { source });
    if (asked === checking) { $('play').dataset.refused = ''; say(''); }
  } catch (error) {
    if (asked === checking) { $('play').dataset.refused = 'yes'; say(error.message); }
  }
}

// ---- Lead mapping -------------------------------------------------------------------------

let mapping = {};  // signal label -> output, as changed on the page

function mapText() { return Object.entries(mapping).map(([signal, output]) => output + '=' + signal).join(','); }

async function readMapping() {
  say('');
  try {
    const view = await api('/api/mapping', { source: $('source').value, map: mapText() });
    const body = $('mapping-signals').querySelector('tbody');
    body.textContent = '';
    for (const signal of view.signals) {
      const row = body.insertRow();
      cell(row, signal.label);
      const select = document.createElement('select');
      select.append(option('', signal.output ? signal.output : 'none'));
      for (const output of outputs) if (output !== signal.output) select.append(option(output, output));
      select.addEventListener('change', () => { if (select.value) { mapping[signal.label] = select.value; readMapping(); } });
      row.insertCell().append(select);
    }
    const leads = $('mapping-leads');
    leads.textContent = '';
    for (const lead of view.leads) {
      const item = document.createElement('li');
      item.textContent = lead.signal ? lead.label : lead.lead + ': no signal';
      item.className = !lead.signal ? 'absent' : lead.derivation ? 'derived' : '';
      leads.append(item);
    }
    $('mapping').hidden = false;
  } catch (error) { say(error.message); }
}
let outputs = [];

// ---- Status -------------------------------------------------------------------------------

let playing = false;
let signalLeads = null;  // names of the leads a signal stands behind; null: all
let lastOutputKey = '';
let loopLimit = 0;  // plays in all of the output shown, 0 for none

function showStatus(status) {
  const device = status.device, output = status.output;
  const box = $('device');
  box.className = 'device ' + device.state;
  $('device-state').textContent = { connected: 'connected', waiting: 'waiting for a simulator',
                                    lost: 'lost' }[device.state];
  showAlarm(status);
  $('resume-loop').checked = status.settings.resume_loop;
  $('node').textContent = device.node || '-';
  $('serial').textContent = device.serial_number || '-';
  // Before the first simulator there are no facts to show.
  const none = device.state === 'waiting';
  $('model').textContent = none ? '-' : device.model + (device.model_number === null ? '' : ' (' + device.model_number + ')');
  $('dac').textContent = none ? '-' : device.dac_bits + '-bit';
  $('calibration').textContent = none ? '-' : device.calibration === null ? 'not used (16-bit)'
    : (device.calibration.found ? 'found' : 'not found');
  $('calibration').title = device.calibration ? device.calibration.file : '';
  playing = output.playing;
  signalLeads = output.source ? new Set(output.signal_leads) : null;
  // An output that starts or ends shows in the log at once.
  const outputKey = [output.source, output.playing, output.end, status.device.connected].join('|');
  if (outputKey !== lastOutputKey) { lastOutputKey = outputKey; showLog(); }
  $('playing-source').textContent = output.source ? output.source + (output.playing ? '' : ' (' + output.end + ')') : '-';
  $('playing-notice').textContent = output.notice || '';
  $('playing-notice').hidden = !output.notice;
  $('elapsed').textContent = output.output_time.toFixed(1) + ' s';
  $('record-time').textContent = output.seconds > 0
    ? output.record_time.toFixed(1) + ' / ' + output.seconds.toFixed(1) + ' s' : output.record_time.toFixed(1) + ' s';
  $('loops').textContent = output.loops;
  loopLimit = output.loop_limit;
  $('delay').textContent = output.delay.reports ? output.delay.last + ' (' + output.delay.reports + ' reports)' : '-';
  $('underruns').textContent = output.device_underruns;
  $('underruns').classList.toggle('warn', output.device_underruns > 0);
  $('noise-toggle').textContent = output.noise ? 'Noise on' : 'Noise off';
  $('play').disabled = !device.connected;
  $('stop').disabled = !output.playing;
}

// The state lives in the server: every tab shows the same band.
function showAlarm(status) {
  const device = status.device, lost = status.lost_run, band = $('alarm');
  const wallClock = (unix) => new Date(unix * 1000).toLocaleTimeString();
  let text = '';
  if (lost) {
    text = 'run lost at ' + clock(lost.output_time) + ': it was playing ' + lost.source + ' at ' +
      clock(lost.record_time) + ' of the record (' + wallClock(lost.lost_at) + ')';
    text += lost.back ? '; the simulator is back' :
      device.connected ? '; the simulator is still connected' : '; waiting for the simulator';
  } else if (device.state === 'lost') {
    text = 'simulator lost at ' + wallClock(device.lost_at) + '; waiting for it';
  } else if (device.state === 'waiting') {
    text = 'waiting for a simulator to be plugged in';
  }
  band.textContent = text;
  band.hidden = !text;
  band.className = 'alarm' + (device.state === 'waiting' ? ' waiting' : '');
}

async function pollStatus() {
  try { showStatus(await api('/api/status')); } catch (error) { say(error.message); }
  setTimeout(pollStatus, 500);
}

// ---- Monitor ------------------------------------------------------------------------------

const canvas = $('leads');
const paper = document.createElement('canvas');
let width = 0, pxPerMm = 1;
// Per lead and pixel column of the sweep: the value range drawn there and the sweep it came from.
let low = [], high = [], sweepOf = [];
let sweepNow = -1, columnNow = 0;
let lastTime = -Infinity;   // output time of the last sample drawn
let lastRecordTime = null, loopsNow = 0;
const NO_SWEEP = -2;  // a column no sample has reached
// The last sweep's samples, to draw again at a new size.
let recent = [];

function layoutCanvas() {
  if (!LEADS.length) return;  // the layout is not known yet
  const dpr = window.devicePixelRatio || 1;
  const cssWidth = canvas.clientWidth;
  pxPerMm = cssWidth * dpr / PAPER_MM;
  width = Math.round(PAPER_MM * pxPerMm);
  const height = Math.round(PAPER_H_MM * pxPerMm);
  canvas.width = paper.width = width;
  canvas.height = paper.height = height;
  canvas.style.height = (height / dpr) + 'px';
  low = LEADS.map(() => new Float32Array(width));
  high = LEADS.map(() => new Float32Array(width));
  sweepOf = LEADS.map(() => new Int32Array(width).fill(NO_SWEEP));
  sweepNow = -1;
  drawPaper();
  addSamples(recent, false);
}

function drawPaper() {
  const g = paper.getContext('2d');
  g.fillStyle = '#fff6f6';
  g.fillRect(0, 0, paper.width, paper.height);
  for (let mm = 0; mm <= PAPER_MM; ++mm) {
    g.strokeStyle = mm % 5 ? '#f4c9c9' : '#e49a9a';
    g.lineWidth = mm % 5 ? 1 : 1.5;
    const x = Math.round(mm * pxPerMm) + 0.5;
    g.beginPath(); g.moveTo(x, 0); g.lineTo(x, paper.height); g.stroke();
  }
  for (let mm = 0; mm <= PAPER_H_MM; ++mm) {
    g.strokeStyle = mm % 5 ? '#f4c9c9' : '#e49a9a';
    g.lineWidth = mm % 5 ? 1 : 1.5;
    const y = Math.round(mm * pxPerMm) + 0.5;
    g.beginPath(); g.moveTo(0, y); g.lineTo(paper.width, y); g.stroke();
  }
  g.fillStyle = '#333';
  const size = Math.max(10, Math.round(3.5 * pxPerMm));
  g.font = size + 'px system-ui, sans-serif';
  for (const panel of PANELS)
    g.fillText(LEADS[panel.lead], panel.x_mm * pxPerMm + 4, panel.top_mm * pxPerMm + size + 2);
}

// A new output starts its time at 0 again: what the sweeps hold belongs to the one before, and
// kept, its value ranges would merge with the new output's in the same columns.
function clearTrace() {
  for (const sweeps of sweepOf) sweeps.fill(NO_SWEEP);
  sweepNow = -1; columnNow = 0; lastTime = -Infinity;
  lastRecordTime = null; loopsNow = 0;
  recent = [];
}

function addSamples(samples, keep = true) {
  if (!width) return;
  if (keep && samples.length && samples[0].OutputTime < lastTime) clearTrace();
  if (keep && samples.length) {
    recent.push(...samples);
    const from = recent[recent.length - 1].OutputTime - SWEEP_S;
    let drop = 0;
    while (drop < recent.length && recent[drop].OutputTime < from) ++drop;
    if (drop) recent = recent.slice(drop);
  }
  for (const sample of samples) {
    const t = sample.OutputTime;
    const sweep = Math.floor(t / SWEEP_S);
    const column = Math.min(width - 1, Math.floor((t - sweep * SWEEP_S) / SWEEP_S * width));
    for (let lead = 0; lead < LEADS.length; ++lead) {
      const v = sample.values[lead];
      if (sweepOf[lead][column] !== sweep) {
        sweepOf[lead][column] = sweep; low[lead][column] = v; high[lead][column] = v;
      } else {
        if (v < low[lead][column]) low[lead][column] = v;
        if (v > high[lead][column]) high[lead][column] = v;
      }
    }
    if (keep) {
      if (lastRecordTime !== null && sample.RecordTime < lastRecordTime) ++loopsNow;
      lastRecordTime = sample.RecordTime;
    }
    sweepNow = sweep; columnNow = column; lastTime = t;
  }
}

// Whether a column shows: written in this sweep up to the sweep line, or in the one before beyond
// the gap that runs ahead of it.
function shown(lead, column) {
  const sweep = sweepOf[lead][column];
  if (sweep === sweepNow) return column <= columnNow;
  const gap = Math.round(8 * pxPerMm);
  return sweep !== NO_SWEEP && sweep === sweepNow - 1 && column > columnNow + gap;
}

function trace(g, lead, from, to, middle) {
  const scale = GAIN_MM_PER_MV * pxPerMm;
  g.beginPath();
  let pen = false;
  for (let column = from; column < to; ++column) {
    if (!shown(lead, column)) { pen = false; continue; }
    const y1 = middle - high[lead][column] * scale, y2 = middle - low[lead][column] * scale;
    if (!pen) g.moveTo(column, y1); else g.lineTo(column, y1);
    if (y2 !== y1) g.lineTo(column, y2);
    pen = true;
  }
  g.stroke();
}

function draw() {
  requestAnimationFrame(draw);
  if (!width) return;  // nothing to draw on before the layout is known
  const g = canvas.getContext('2d');
  g.drawImage(paper, 0, 0);
  g.strokeStyle = '#111';
  g.lineWidth = Math.max(1, pxPerMm * 0.35);
  g.lineJoin = 'round';
  const column = (seconds) => Math.round(seconds / SWEEP_S * width);
  for (const panel of PANELS) {
    g.save();
    const top = panel.top_mm * pxPerMm;
    g.beginPath(); g.rect(0, top, width, panel.bottom_mm * pxPerMm - top); g.clip();
    // A lead no signal stands behind is drawn grey and says so, as on the strips.
    const absent = signalLeads !== null && !signalLeads.has(LEADS[panel.lead]);
    g.strokeStyle = absent ? '#aaa' : '#111';
    trace(g, panel.lead, column(panel.start), column(panel.end), panel.baseline_mm * pxPerMm);
    if (absent) {
      g.fillStyle = '#888';
      g.font = Math.max(10, Math.round(3 * pxPerMm)) + 'px system-ui, sans-serif';
      g.fillText('no signal', panel.x_mm * pxPerMm + 4, top + Math.round(8 * pxPerMm));
    }
    g.restore();
  }
  if (sweepNow >= 0 && playing) {
    g.fillStyle = 'rgba(11,110,79,.35)';
    g.fillRect(columnNow + 1, 0, Math.max(2, pxPerMm * 0.6), canvas.height);
  }
}

function openStream() {
  const stream = new EventSource('/api/leads');
  stream.onmessage = (event) => {
    const batch = JSON.parse(event.data);
    addSamples(batch.samples);
    const last = batch.samples[batch.samples.length - 1];
    if (last) {
      $('elapsed').textContent = last.OutputTime.toFixed(1) + ' s';
      $('trace-time').textContent = 'record ' + clock(last.RecordTime) + '.' +
        Math.floor((last.RecordTime % 1) * 10) + ' \u00b7 loop ' + loopsNow +
        (loopLimit ? ' of ' + (loopLimit - 1) : '');
    }
  };
}

// ---- Test plan ----------------------------------------------------------------------------

let planAsked = null;

function showPlan(plan) {
  const running = plan.phase === 'running' || plan.phase === 'asking';
  $('plan-run').disabled = running;
  $('plan-stop').disabled = !running;
  $('plan-progress').hidden = plan.phase === 'idle';
  if (plan.phase === 'idle') return;
  $('plan-title').textContent = plan.title + ' (' + plan.file + ')';
  const current = plan.current ? ', step ' + plan.current + ' of ' + plan.steps.length : '';
  $('plan-phase').textContent = plan.phase === 'done'
    ? (plan.passed ? 'PASS' : 'FAIL (' + plan.end + ')') : plan.phase + current;
  $('plan-bar').value = plan.total_seconds > 0
    ? Math.min(1, (plan.done_seconds + (plan.phase === 'running' ? plan.step_elapsed : 0)) / plan.total_seconds) : 0;
  const body = $('plan-steps').querySelector('tbody');
  body.textContent = '';
  for (const step of plan.steps) {
    const row = body.insertRow();
    row.className = 'step-' + step.state.replace(' ', '-');
    cell(row, step.number);
    cell(row, step.source + (step.start ? ' from ' + clock(step.start) : ''));
    cell(row, step.seconds);
    cell(row, step.check ? step.check.ask : '');
    cell(row, step.answer);
    cell(row, step.check ? step.check.expected : '');
    const verdict = cell(row, step.state);
    verdict.title = step.evidence.map((e) => (e.pass ? 'pass ' : 'FAIL ') + e.name + ': ' + e.text).join('\n');
  }
  const asking = plan.phase === 'asking' ? plan.steps[plan.current - 1] : null;
  $('plan-ask').hidden = !asking;
  if (asking && planAsked !== asking.number) {
    planAsked = asking.number;
    $('plan-question').textContent = 'Step ' + asking.number + ': ' + asking.check.ask;
    $('plan-expected').textContent = asking.check.numeric ? '(a number)' : '(' + asking.check.expected + ')';
    $('plan-answer').value = '';
    $('plan-answer').focus();
  }
  if (!asking) planAsked = null;
  $('plan-files').hidden = plan.phase !== 'done';
}

async function pollPlan() {
  try { showPlan(await api('/api/plan')); } catch (error) { say(error.message); }
  setTimeout(pollPlan, 500);
}

// ---- Run log ------------------------------------------------------------------------------

async function showLog() {
  try {
    const log = await api('/api/log.json');
    const body = $('log').querySelector('tbody');
    body.textContent = '';
    const count = log.outputs.length;
    log.outputs.slice(-50).reverse().forEach((output, n) => {
      const row = body.insertRow();
      cell(row, output.record);
      cell(row, clock(output.start));
      cell(row, output.samples_played ? output.first_sample_time.replace('T', ' ').slice(0, 23) : '-');
      cell(row, output.seconds.toFixed(1) + ' s');
      cell(row, output.samples_played);
      cell(row, output.underruns === null ? '-' : output.underruns);
      cell(row, output.client);
      cell(row, output.end || 'playing');
      const link = Object.assign(document.createElement('a'),
        { href: '/api/log.json?output=' + (count - n), textContent: 'JSON', download: 'rheo-run-log.json' });
      row.insertCell().append(link);
    });
  } catch (error) { say(error.message); }
}

async function pollLog() {
  await showLog();
  setTimeout(pollLog, 2000);
}

// ---- Controls -----------------------------------------------------------------------------

async function control(action) {
  say('');
  try { showStatus(await action()); } catch (error) { say(error.message); }
}

$('source').addEventListener('change', () => showParameters());
$('noise').addEventListener('change', () => showParameters());
$('builtin').addEventListener('change', () => { if ($('builtin').value) choose($('builtin').value); });
$('filter').addEventListener('input', showRecords);
$('sort').addEventListener('change', showRecords);
$('position').addEventListener('input', () => { $('start').value = clock(Number($('position').value)); });
$('start').addEventListener('change', () => {
  const parts = $('start').value.split(':').map(Number);
  const seconds = parts.reduce((total, part) => total * 60 + part, 0);
  if (Number.isFinite(seconds)) $('position').value = seconds;
});
$('read-mapping').addEventListener('click', readMapping);
$('play').addEventListener('click', () => control(() => {
  const request = { source: chosenSource(), loop: $('loop').checked, start: $('start').value || '0' };
  if (request.loop && $('loop-times').value) request.loops = Number($('loop-times').value);
  if (!$('nst-field').hidden && $('nst-record').value) {
    request.noise_record = $('nst-record').value;
    request.snr = Number($('snr').value);
  }
  if (!$('read-mapping').hidden && Object.keys(mapping).length) request.map = mapText();
  return api('/api/play', request);
}));
$('plan-run').addEventListener('click', async () => {
  say('');
  try { showPlan(await api('/api/plan/start', { file: $('plan-file').value, operator: $('operator').value })); }
  catch (error) { say(error.message); }
});
$('plan-stop').addEventListener('click', async () => {
  try { showPlan(await api('/api/plan/stop', {})); } catch (error) { say(error.message); }
});
async function sendAnswer() {
  say('');
  try { showPlan(await api('/api/plan/answer', { step: planAsked, answer: $('plan-answer').value })); }
  catch (error) { say(error.message); }
}
$('plan-send').addEventListener('click', sendAnswer);
$('plan-answer').addEventListener('keydown', (event) => { if (event.key === 'Enter') sendAnswer(); });
$('stop').addEventListener('click', () => control(() => api('/api/stop', {})));
$('resume-loop').addEventListener('change', () => control(() =>
  api('/api/settings', { resume_loop: $('resume-loop').checked })));
$('noise-toggle').addEventListener('click', () => control(() =>
  api('/api/noise', { on: $('noise-toggle').textContent === 'Noise off' })));
$('export').addEventListener('click', async () => {
  say('');
  try {
    const svg = await api('/api/strip.svg');
    const url = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
    $('strip-preview').src = url;
    $('strip-download').href = url;
    $('strip-section').hidden = false;
  } catch (error) { say(error.message); }
});

window.addEventListener('resize', layoutCanvas);
requestAnimationFrame(draw);
loadSources().catch((error) => say(error.message));
pollStatus();
pollPlan();
pollLog();
openStream();
