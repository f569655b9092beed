// The song compiler's WebAssembly module (songc.wasm), fetched the first
// time song text is opened or edited: text in, the image with the machine
// names and sections beside it out, or the compiler's messages.
let loading = null;

function wasi(getMemory) {
  return {
    clock_time_get(_id, _precision, out) {
      new DataView(getMemory().buffer).setBigUint64(out, 0n, true);
      return 0;
    },
    fd_write(_fd, iovs, count, written) {
      const view = new DataView(getMemory().buffer);
      let total = 0;
      for (let i = 0; i < count; i++) total += view.getUint32(iovs + 8 * i + 4, true);
      view.setUint32(written, total, true);
      return 0;
    },
    fd_close: () => 8,
    fd_seek: () => 8,
    fd_fdstat_get: () => 8,
  };
}

async function load() {
  let memory = null;
  const imports = { wasi_snapshot_preview1: wasi(() => memory) };
  const response = fetch('songc.wasm');
  const { instance } = WebAssembly.instantiateStreaming
    ? await WebAssembly.instantiateStreaming(response, imports)
    : await WebAssembly.instantiate(await (await response).arrayBuffer(), imports);
  memory = instance.exports.memory;
  instance.exports._initialize();
  return instance.exports;
}

// The module, once: later calls share the first fetch.
export function loadCompiler() {
  loading ??= load();
  return loading;
}

// Compiles `text` named `fileName` in messages. Resolves to
// {ok, image, names, sections, messages: [{text, line, column, warning}]}.
export async function compile(text, fileName) {
  const x = await loadCompiler();
  const encoded = new TextEncoder().encode(text);
  const name = new TextEncoder().encode(fileName + '\0');
  const textPtr = x.malloc(Math.max(1, encoded.length));
  const namePtr = x.malloc(name.length);
  new Uint8Array(x.memory.buffer, textPtr, encoded.length).set(encoded);
  new Uint8Array(x.memory.buffer, namePtr, name.length).set(name);
  const ok = x.songc_compile(textPtr, encoded.length, namePtr) === 1;
  x.free(textPtr);
  x.free(namePtr);
  const bytes = (ptr, size) => new Uint8Array(x.memory.buffer, ptr, size).slice();
  const decoder = new TextDecoder();
  const string = (ptr) => {
    const all = new Uint8Array(x.memory.buffer, ptr);
    return decoder.decode(all.subarray(0, all.indexOf(0)));
  };
  const messages = [];
  for (let i = 0; i < x.songc_message_count(); i++) {
    messages.push({
      text: string(x.songc_message(i)),
      line: x.songc_message_line(i),
      column: x.songc_message_column(i),
      warning: x.songc_message_is_warning(i) === 1,
    });
  }
  if (!ok) return { ok, messages };
  return {
    ok,
    messages,
    image: bytes(x.songc_image(), Number(x.songc_image_size())),
    names: decoder.decode(bytes(x.songc_names(), Number(x.songc_names_size()))),
    sections: decoder.decode(bytes(x.songc_sections(), Number(x.songc_sections_size()))),
  };
}
