// The panel's page: device status, sources and controls through the JSON API, and the live
// twelve-lead view from the lead stream, swept across ECG paper at 25 mm/s like a monitor.
'use strict';

// The first visit's address carries the token; the server answered it with an HttpOnly cookie
// that every request of this page carries, so the token leaves the address bar (and history).
if (new URLSearchParams(location.search).has('token')) history.replaceState(null, '', '/');
const $ = (id) => document.getElementById(id);

const LEADS = ['I', 'II', 'III', 'aVR', 'aVL', 'aVF', 'V1', 'V2', 'V3', 'V4', 'V5', 'V6'];
const GRID = [[0, 3, 6, 9], [1, 4, 7, 10], [2, 5, 8, 11]];  // 3x4: rows by columns
const RHYTHM = 1;           // lead II under the grid
const SWEEP_S = 10;         // 250 mm at 25 mm/s
const PAPER_MM = 250, ROW_MM = 25, ROWS = 4, GAIN_MM_PER_MV = 10;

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

let generated = [];

function option(value, text) {
  const element = document.createElement('option');
  element.value = value;
  element.textContent = text;
  return element;
}

async function loadSources() {
  const sources = await api('/api/sources');
  const select = $('source');
  select.textContent = '';
  const builtin = document.createElement('optgroup');
  builtin.label = 'built-in records';
  for (const name of sources.builtin.records) builtin.append(option('builtin:' + name, name));
  const records = document.createElement('optgroup');
  records.label = 'records folder';
  for (const record of sources.records) records.append(option(record.source, record.path + ' (' + record.kind + ')'));
  if (!sources.records.length) records.append(Object.assign(option('', 'no records folder or none found'), { disabled: true }));
  const waves = document.createElement('optgroup');
  waves.label = 'generated';
  generated = sources.generated;
  for (const form of generated) waves.append(option('generated:' + form.kind, form.form));
  select.append(builtin, records, waves);
  for (const noise of sources.builtin.noises) $('noise').append(option(noise, noise));
  select.value = 'builtin:ANE20000';
  showParameters();
}

function defaultValue(name) { return { HZ: 1, MV: 1, MS: 100 }[name]; }

function showParameters() {
  const value = $('source').value;
  $('noise-field').hidden = !value.startsWith('builtin:');
  const box = $('parameters');
  box.textContent = '';
  if (!value.startsWith('generated:')) return;
  const form = generated.find((g) => 'generated:' + g.kind === value);
  for (const parameter of form.parameters) {
    const label = document.createElement('label');
    label.textContent = parameter.name + ' (' + parameter.unit + ')';
    const input = Object.assign(document.createElement('input'),
      { type: 'number', step: 'any', min: parameter.min, max: parameter.max, value: defaultValue(parameter.name) });
    input.dataset.parameter = parameter.name;
    label.append(input);
    box.append(label);
  }
}

function chosenSource() {
  const value = $('source').value;
  if (value.startsWith('builtin:') && $('noise').value) return value + '+' + $('noise').value;
  if (!value.startsWith('generated:')) return value;
  const kind = value.slice('generated:'.length);
  const values = [...$('parameters').querySelectorAll('input')].map((input) => input.value);
  return [kind, ...values].join(':');
}

// ---- Status -------------------------------------------------------------------------------

let playing = false;

function showStatus(status) {
  const device = status.device, output = status.output;
  const box = $('device');
  box.className = 'device ' + (device.connected ? 'connected' : 'lost');
  $('device-state').textContent = device.connected ? 'connected' : 'not connected';
  $('node').textContent = device.node || '-';
  $('serial').textContent = device.serial_number || '-';
  $('model').textContent = device.model + (device.model_number === null ? '' : ' (' + device.model_number + ')');
  $('dac').textContent = device.dac_bits + '-bit';
  $('calibration').textContent = device.calibration === null ? 'not used (16-bit)'
    : (device.calibration.found ? 'found' : 'not found');
  $('calibration').title = device.calibration ? device.calibration.file : '';
  playing = output.playing;
  $('playing-source').textContent = output.source ? output.source + (output.playing ? '' : ' (' + output.end + ')') : '-';
  $('playing-notice').textContent = output.notice || '';
  $('playing-notice').hidden = !output.notice;
  $('elapsed').textContent = output.output_time.toFixed(1) + ' s';
  $('record-time').textContent = output.seconds > 0
    ? output.record_time.toFixed(1) + ' / ' + output.seconds.toFixed(1) + ' s' : output.record_time.toFixed(1) + ' s';
  $('loops').textContent = output.loops;
  $('delay').textContent = output.delay.reports ? output.delay.last + ' (' + output.delay.reports + ' reports)' : '-';
  $('underruns').textContent = output.device_underruns;
  $('underruns').classList.toggle('warn', output.device_underruns > 0);
  $('noise-toggle').textContent = output.noise ? 'Noise on' : 'Noise off';
  $('play').disabled = !device.connected;
  $('stop').disabled = !output.playing;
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
const NO_SWEEP = -2;  // a column no sample has reached
// The last sweep's samples, to draw again at a new size.
let recent = [];

function layout() {
  const dpr = window.devicePixelRatio || 1;
  const cssWidth = canvas.clientWidth;
  pxPerMm = cssWidth * dpr / PAPER_MM;
  width = Math.round(PAPER_MM * pxPerMm);
  const height = Math.round(ROWS * ROW_MM * pxPerMm);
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
  for (let mm = 0; mm <= ROWS * ROW_MM; ++mm) {
    g.strokeStyle = mm % 5 ? '#f4c9c9' : '#e49a9a';
    g.lineWidth = mm % 5 ? 1 : 1.5;
    const y = Math.round(mm * pxPerMm) + 0.5;
    g.beginPath(); g.moveTo(0, y); g.lineTo(paper.width, y); g.stroke();
  }
  g.fillStyle = '#333';
  const size = Math.max(10, Math.round(3.5 * pxPerMm));
  g.font = size + 'px system-ui, sans-serif';
  const top = (row) => row * ROW_MM * pxPerMm + size + 2;
  for (let row = 0; row < 3; ++row)
    for (let column = 0; column < 4; ++column)
      g.fillText(LEADS[GRID[row][column]], column * PAPER_MM / 4 * pxPerMm + 4, top(row));
  g.fillText(LEADS[RHYTHM], 4, top(3));
}

// A new output starts its time at 0 again: what the sweeps hold belongs to the one before, and
// kept, its value ranges would merge with the new output's in the same columns.
function clearTrace() {
  for (const sweeps of sweepOf) sweeps.fill(NO_SWEEP);
  sweepNow = -1; columnNow = 0; lastTime = -Infinity;
  recent = [];
}

function addSamples(samples, keep = true) {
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
  const g = canvas.getContext('2d');
  g.drawImage(paper, 0, 0);
  g.strokeStyle = '#111';
  g.lineWidth = Math.max(1, pxPerMm * 0.35);
  g.lineJoin = 'round';
  const quarter = width / 4;
  const band = ROW_MM * pxPerMm;
  for (let row = 0; row < ROWS; ++row) {
    g.save();
    g.beginPath(); g.rect(0, row * band, width, band); g.clip();
    const middle = (row + 0.55) * band;
    if (row < 3) {
      for (let column = 0; column < 4; ++column)
        trace(g, GRID[row][column], Math.round(column * quarter), Math.round((column + 1) * quarter), middle);
    } else {
      trace(g, RHYTHM, 0, width, middle);
    }
    g.restore();
  }
  if (sweepNow >= 0 && playing) {
    g.fillStyle = 'rgba(11,110,79,.35)';
    g.fillRect(columnNow + 1, 0, Math.max(2, pxPerMm * 0.6), canvas.height);
  }
  requestAnimationFrame(draw);
}

function openStream() {
  const stream = new EventSource('/api/leads');
  stream.onmessage = (event) => {
    const batch = JSON.parse(event.data);
    addSamples(batch.samples);
    const last = batch.samples[batch.samples.length - 1];
    if (last) $('elapsed').textContent = last.OutputTime.toFixed(1) + ' s';
  };
}

// ---- Controls -----------------------------------------------------------------------------

async function control(action) {
  say('');
  try { showStatus(await action()); } catch (error) { say(error.message); }
}

$('source').addEventListener('change', showParameters);
$('play').addEventListener('click', () => control(() => {
  const start = Number($('start').value || 0);
  return api('/api/play', { source: chosenSource(), loop: $('loop').checked, start });
}));
$('stop').addEventListener('click', () => control(() => api('/api/stop', {})));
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

window.addEventListener('resize', layout);
layout();
requestAnimationFrame(draw);
loadSources().catch((error) => say(error.message));
pollStatus();
openStream();
