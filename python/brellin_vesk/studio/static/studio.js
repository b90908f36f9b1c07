// The studio page: draws the live sprite set as the game would, from the
// palette indices in the sprite PNGs, and follows the server's state stream.
"use strict";

// A tile edge moves TILE_HALF_WIDTH px right and TILE_HALF_HEIGHT px up: the
// renderer's projection, as the server's /palette states it.
let TILE_HALF_WIDTH, TILE_HALF_HEIGHT;
const MAX_GRID_RADIUS = 12;
const BACKGROUND = "rgb(128, 128, 128)";
const GRID_COLOR = "rgb(176, 176, 176)";
const ORIGIN_TILE_COLOR = "rgb(146, 146, 146)";
const ORIGIN_COLOR = "rgb(255, 64, 64)";
const SEAM_COLOR = "rgb(0, 255, 255)";
const ORIGIN_ARM = 2;
const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

const page = {
  palette: null,       // {colors, transparent, regions, ramp_length, ramps, tile}
  state: null,         // the last state the server sent
  set: null,           // {generation, manifest, images: Map(path -> decoded PNG)}
  choice: {view: 0, frame: 0, tile: -1},  // tile -1: every piece at once
  remap: new Map(),    // region -> first index of its target ramp
  lut: null,           // Uint8ClampedArray(256 * 4): the colour of each index after remapping
  layout: null,        // where the canvas's pixel (0, 0) is relative to the anchor
};

// ---- PNG: the page needs the palette indices, which the browser's decoder hides.

async function decodeIndexedPng(buffer) {
  const bytes = new Uint8Array(buffer);
  if (!PNG_SIGNATURE.every((value, k) => bytes[k] === value)) throw new Error("not a PNG file");
  const view = new DataView(buffer);
  const idat = [];
  let header = null;
  for (let pos = 8; pos + 8 <= bytes.length;) {
    const length = view.getUint32(pos);
    const type = String.fromCharCode(...bytes.subarray(pos + 4, pos + 8));
    const data = bytes.subarray(pos + 8, pos + 8 + length);
    if (type === "IHDR") {
      header = {width: view.getUint32(pos + 8), height: view.getUint32(pos + 12),
                depth: data[8], colorType: data[9], interlace: data[12]};
    } else if (type === "IDAT") {
      idat.push(data);
    } else if (type === "IEND") {
      break;
    }
    pos += 12 + length;
  }
  if (!header || header.colorType !== 3 || header.interlace !== 0) throw new Error("not a non-interlaced indexed PNG");
  const stream = new Blob(idat).stream().pipeThrough(new DecompressionStream("deflate"));
  const raw = new Uint8Array(await new Response(stream).arrayBuffer());
  return {width: header.width, height: header.height, pixels: unfilterRows(raw, header)};
}

function unfilterRows(raw, {width, height, depth}) {
  const stride = Math.ceil(width * depth / 8);
  const pixels = new Uint8Array(width * height);
  let previous = new Uint8Array(stride);
  for (let y = 0; y < height; y++) {
    const start = y * (stride + 1);
    const filter = raw[start];
    const line = raw.slice(start + 1, start + 1 + stride);
    for (let i = 0; i < stride; i++) {
      const left = i > 0 ? line[i - 1] : 0;
      const up = previous[i];
      const upLeft = i > 0 ? previous[i - 1] : 0;
      line[i] += [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter];
    }
    for (let x = 0; x < width; x++) {
      const bit = x * depth;
      pixels[y * width + x] = depth === 8 ? line[x] : (line[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
    }
    previous = line;
  }
  return pixels;
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// ---- Palette, regions and the remap preview.

function regionsOf(index) {
  return page.palette.regions.filter(r => r.ranges.some(([start, end]) => start <= index && index < end));
}

function remapRegions() {
  return page.palette.regions.filter(r => r.remap);
}

function buildLut() {
  const {colors, transparent, ramp_length: length} = page.palette;
  const target = colors.map((_, index) => index);
  for (const region of remapRegions()) {
    const [start] = region.ranges[0];
    const ramp = page.remap.get(region.region) ?? start;
    for (let k = 0; k < length; k++) target[start + k] = ramp + k;
  }
  const lut = new Uint8ClampedArray(256 * 4);
  target.forEach((source, index) => {
    lut.set(colors[source], index * 4);
    lut[index * 4 + 3] = index === transparent ? 0 : 255;
  });
  page.lut = lut;
}

function buildRemapPickers() {
  const fieldset = document.getElementById("remap");
  for (const region of remapRegions()) {
    const [start] = region.ranges[0];
    const label = document.createElement("label");
    label.textContent = `region ${region.region} `;
    const select = document.createElement("select");
    select.id = `remap-${region.region}`;
    for (const ramp of page.palette.ramps) {
      const option = new Option(`${ramp}–${ramp + page.palette.ramp_length - 1}`, String(ramp));
      option.style.background = `rgb(${page.palette.colors[ramp + 8].join(",")})`;
      if (ramp === start) { option.selected = true; option.text += " (as stored)"; }
      select.add(option);
    }
    select.addEventListener("change", () => {
      page.remap.set(region.region, Number(select.value));
      buildLut();
      draw();
    });
    label.append(select);
    fieldset.append(label);
  }
}

// ---- The set: views, frames and tile pieces of the manifest.

function offsets(entry) {
  return {x: entry.x ?? entry.x_offset, y: entry.y ?? entry.y_offset};
}

// A tile piece's offsets are relative to its tile's drawing origin: the
// screen point of the tile's centre, the footprint being centred on the anchor.
function tileOrigin(entry) {
  if (Array.isArray(entry.origin)) return {x: entry.origin[0], y: entry.origin[1]};
  if (!Array.isArray(entry.tile)) return {x: 0, y: 0};
  const view = keyOf(entry, "view");
  const pieces = page.set.manifest.sprites.filter(e => Array.isArray(e.tile) && keyOf(e, "view") === view);
  const along = k => entry.tile[k] - Math.max(...pieces.map(e => e.tile[k])) / 2;
  const i = along(0), j = along(1);  // i towards the screen's upper right, j towards its lower right
  return {x: TILE_HALF_WIDTH * (i + j), y: TILE_HALF_HEIGHT * (j - i)};
}

// Where the top-left pixel of SOURCE (an entry or its silhouette) is drawn, relative to the anchor.
function placement(entry, source) {
  const origin = tileOrigin(entry), own = offsets(source);
  return {x: origin.x + own.x, y: origin.y + own.y};
}

function keyOf(entry, key) {
  if (key === "view") return JSON.stringify([entry.rotation, entry.tilt, entry.tilt_axis]);
  return key in entry ? JSON.stringify(entry[key]) : null;
}

function distinct(key) {
  const seen = [];
  for (const entry of page.set.manifest.sprites) {
    const value = keyOf(entry, key);
    if (value !== null && !seen.includes(value)) seen.push(value);
  }
  return seen;
}

function visibleEntries() {
  const choices = {view: distinct("view"), frame: distinct("frame"), tile: distinct("tile")};
  return page.set.manifest.sprites.filter(entry => ["view", "frame", "tile"].every(key => {
    const options = choices[key];
    const chosen = page.choice[key];
    if (options.length === 0 || (key === "tile" && chosen < 0)) return true;
    return keyOf(entry, key) === options[Math.min(chosen, options.length - 1)];
  }));
}

function shownSprite(entry) {
  const silhouettes = document.getElementById("silhouettes").checked && entry.silhouette;
  const source = silhouettes ? entry.silhouette : entry;
  return {source, image: page.set.images.get(source.path), ...placement(entry, source)};
}

function layoutFor(manifest, images) {
  // One frame for every view, so that stepping through them keeps the grid still.
  let left = 0, right = 1, top = 0, bottom = 1;
  for (const entry of manifest.sprites) {
    for (const source of [entry, entry.silhouette].filter(Boolean)) {
      const {x, y} = placement(entry, source);
      const image = images.get(source.path);
      left = Math.min(left, x); top = Math.min(top, y);
      right = Math.max(right, x + image.width); bottom = Math.max(bottom, y + image.height);
    }
  }
  const reach = Math.max(-left, right);
  const radius = Math.min(Math.max(1, Math.ceil((reach / TILE_HALF_WIDTH - 1) / 2)), MAX_GRID_RADIUS);
  const reachX = TILE_HALF_WIDTH * (2 * radius + 1), reachY = TILE_HALF_HEIGHT * (2 * radius + 1);
  left = Math.min(left, -reachX); right = Math.max(right, reachX + 1);
  top = Math.min(top, -reachY); bottom = Math.max(bottom, reachY + 1);
  return {left, top, width: right - left, height: bottom - top, radius};
}

// ---- Drawing.

function zoom() {
  return Number(document.querySelector("input[name=zoom]:checked").value);
}

function draw() {
  const canvas = document.getElementById("stage");
  if (!page.set) return;
  const layout = page.layout;
  canvas.width = layout.width;
  canvas.height = layout.height;
  canvas.style.width = `${layout.width * zoom()}px`;
  canvas.style.height = `${layout.height * zoom()}px`;
  canvas.dataset.originX = String(-layout.left);
  canvas.dataset.originY = String(-layout.top);
  const context = canvas.getContext("2d");
  context.imageSmoothingEnabled = false;
  context.fillStyle = BACKGROUND;
  context.fillRect(0, 0, layout.width, layout.height);
  drawTiles(context, -layout.left, -layout.top, layout.radius);
  const shown = visibleEntries().map(shownSprite);
  for (const sprite of shown) drawSprite(context, sprite, layout);
  if (document.getElementById("seams").checked) {
    for (const sprite of shown) outline(context, sprite, layout);
  }
  context.fillStyle = ORIGIN_COLOR;
  context.fillRect(-layout.left - ORIGIN_ARM, -layout.top, 2 * ORIGIN_ARM + 1, 1);
  context.fillRect(-layout.left, -layout.top - ORIGIN_ARM, 1, 2 * ORIGIN_ARM + 1);
  updateSteppers();
  canvas.dataset.shown = shown.map(s => s.source.path).join(" ");
}

function drawTiles(context, ox, oy, radius) {
  context.strokeStyle = GRID_COLOR;
  context.lineWidth = 1;
  for (let a = -radius; a <= radius; a++) {
    for (let b = -radius; b <= radius; b++) {
      // Tile (a, b) lies a tiles along model x and b along model z from the anchor's.
      const cx = ox + TILE_HALF_WIDTH * (a - b) + 0.5, cy = oy - TILE_HALF_HEIGHT * (a + b) + 0.5;
      context.beginPath();
      context.moveTo(cx + TILE_HALF_WIDTH, cy);
      context.lineTo(cx, cy - TILE_HALF_HEIGHT);
      context.lineTo(cx - TILE_HALF_WIDTH, cy);
      context.lineTo(cx, cy + TILE_HALF_HEIGHT);
      context.closePath();
      if (a === 0 && b === 0) { context.fillStyle = ORIGIN_TILE_COLOR; context.fill(); }
      context.stroke();
    }
  }
}

function drawSprite(context, {image, x, y}, layout) {
  if (!image || image.width === 0 || image.height === 0) return;
  const data = new ImageData(image.width, image.height);
  image.pixels.forEach((index, k) => data.data.set(page.lut.subarray(index * 4, index * 4 + 4), k * 4));
  const sprite = new OffscreenCanvas(image.width, image.height);
  sprite.getContext("2d").putImageData(data, 0, 0);
  context.drawImage(sprite, x - layout.left, y - layout.top);
}

function outline(context, {image, x, y}, layout) {
  if (!image) return;
  const left = x - layout.left, top = y - layout.top;
  context.fillStyle = SEAM_COLOR;
  context.fillRect(left, top, image.width, 1);
  context.fillRect(left, top + image.height - 1, image.width, 1);
  context.fillRect(left, top, 1, image.height);
  context.fillRect(left + image.width - 1, top, 1, image.height);
}

function updateSteppers() {
  for (const stepper of document.querySelectorAll(".stepper")) {
    const key = stepper.dataset.key;
    const options = distinct(key);
    stepper.hidden = key !== "view" && options.length === 0;
    const chosen = page.choice[key];
    const shown = Math.min(chosen, options.length - 1);
    const label = key === "tile" && chosen < 0 ? `all ${options.length}`
      : `${shown + 1} of ${options.length}` + (key === "tile" ? ` · ${options[shown]}` : "");
    stepper.querySelector("[data-label]").value = key === "view" ? `${label} · ${describeView(options[page.choice.view])}` : label;
  }
}

function describeView(key) {
  if (!key) return "";
  const [rotation, tilt, axis] = JSON.parse(key);
  return tilt ? `${rotation}°, tilt ${tilt}° about ${axis}` : `${rotation}°`;
}

function step(key, delta) {
  const count = distinct(key).length;
  if (count === 0) return;
  const first = key === "tile" ? -1 : 0;  // tile pieces: "all" comes before the first
  const span = count - first;
  page.choice[key] = ((page.choice[key] - first + delta) % span + span) % span + first;
  draw();
}

// ---- The inspector: what is under the cursor.

function inspect(event) {
  if (!page.set) return;
  const canvas = event.currentTarget;
  const px = Math.floor(event.offsetX * canvas.width / canvas.clientWidth);
  const py = Math.floor(event.offsetY * canvas.height / canvas.clientHeight);
  const sx = px + page.layout.left, sy = py + page.layout.top;
  document.getElementById("pixel").textContent = `${sx}, ${sy}`;
  const hit = visibleEntries().map(entry => ({entry, ...shownSprite(entry)})).reverse().find(({image, x, y}) =>
    image && sx >= x && sy >= y && sx < x + image.width && sy < y + image.height && image.pixels[(sy - y) * image.width + (sx - x)] !== 0);
  if (!hit) {
    for (const id of ["index", "region"]) document.getElementById(id).textContent = "–";
    document.getElementById("entry").textContent = "–";
    return;
  }
  const index = hit.image.pixels[(sy - hit.y) * hit.image.width + (sx - hit.x)];
  const regions = regionsOf(index);
  document.getElementById("index").textContent = String(index);
  document.getElementById("region").textContent = regions.map(r => r.remap ? `${r.region} (remap)` : String(r.region)).join(" or ") || "none";
  document.getElementById("entry").textContent = JSON.stringify(hit.entry, null, 2);
}

// ---- The live state.

async function loadSet(state) {
  const manifest = state.manifest;
  const paths = manifest.sprites.flatMap(entry => [entry.path, entry.silhouette?.path].filter(Boolean));
  const images = new Map(await Promise.all(paths.map(async path => {
    const response = await fetch(`/set/${state.generation}/${encodeURIComponent(path)}`);
    if (!response.ok) throw new Error(`${path}: ${response.status}`);
    return [path, await decodeIndexedPng(await response.arrayBuffer())];
  })));
  return {generation: state.generation, manifest, images};
}

async function showState(state) {
  page.state = state;
  document.getElementById("model").textContent = state.model;
  const error = document.getElementById("error");
  error.hidden = state.error === null;
  error.textContent = state.error ?? "";
  document.getElementById("warnings").replaceChildren(...state.warnings.map(text => {
    const item = document.createElement("li");
    item.textContent = text;
    return item;
  }));
  if (state.generation !== null && state.generation !== page.set?.generation) {
    let set;
    try {
      set = await loadSet(state);
    } catch {
      return;  // a newer set replaced this one meanwhile; its state is on its way
    }
    page.set = set;
    page.layout = layoutFor(set.manifest, set.images);
    draw();
    document.body.dataset.generation = String(set.generation);
  }
  showStatus(page.state);
}

function showStatus(state) {
  const status = document.getElementById("status");
  const texts = {current: "current", rendering: "rendering…", failed: "not current: the last save failed", none: "no sprites yet"};
  status.dataset.status = state.status;
  status.textContent = texts[state.status] ?? state.status;
  document.getElementById("rendered").textContent = state.rendered_at === null ? ""
    : `last render ${new Date(state.rendered_at * 1000).toLocaleTimeString()} (${state.render_seconds.toFixed(2)} s)`;
}

function connect() {
  const events = new EventSource("/events");
  let queue = Promise.resolve();
  // States are shown in the order they came, each after the set before it has loaded.
  events.onmessage = message => { queue = queue.then(() => showState(JSON.parse(message.data))); };
  events.onerror = () => {
    const status = document.getElementById("status");
    status.dataset.status = "offline";
    status.textContent = "studio not reachable; retrying";
  };
}

async function start() {
  page.palette = await (await fetch("/palette")).json();
  [TILE_HALF_WIDTH, TILE_HALF_HEIGHT] = page.palette.tile;
  buildRemapPickers();
  buildLut();
  for (const input of document.querySelectorAll("input[name=zoom], #silhouettes, #seams")) input.addEventListener("change", draw);
  for (const stepper of document.querySelectorAll(".stepper")) {
    for (const button of stepper.querySelectorAll("[data-step]")) {
      button.addEventListener("click", () => step(stepper.dataset.key, Number(button.dataset.step)));
    }
  }
  document.addEventListener("keydown", event => {
    if (event.target.tagName === "SELECT") return;
    if (event.key === "ArrowRight") step("view", 1);
    if (event.key === "ArrowLeft") step("view", -1);
  });
  document.getElementById("stage").addEventListener("mousemove", inspect);
  connect();
}

start();
