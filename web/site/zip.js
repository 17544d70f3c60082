// A ZIP file (stored entries: PNG data is deflated already) made of Blob parts: each file's bytes
// become a Blob as they arrive, which the browser keeps out of the page's memory (on disk when
// large), so that the page holds only the names and the sizes until the download.
'use strict';
class ZipWriter {
  constructor() {
    this.parts = [];
    this.central = [];
    this.offset = 0;
    this.count = 0;
    const now = new Date();
    this.dosTime = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
    this.dosDate = ((now.getFullYear() - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
  }

  header(signature, name, size, crc, extra) {
    const central = signature === 0x02014b50;
    const h = new DataView(new ArrayBuffer((central ? 46 : 30) + name.length));
    let at = 0;
    const u16 = (v) => { h.setUint16(at, v, true); at += 2; };
    const u32 = (v) => { h.setUint32(at, v, true); at += 4; };
    u32(signature);
    if (central) u16(20);           // made by
    u16(20); u16(0x0800); u16(0);   // version needed, UTF-8 names, stored
    u16(this.dosTime); u16(this.dosDate);
    u32(crc); u32(size); u32(size);
    u16(name.length); u16(0);
    if (central) { u16(0); u16(0); u16(0); u32(0); u32(extra); }
    new Uint8Array(h.buffer, at).set(name);
    return h.buffer;
  }

  add(path, data, crc) {
    if (this.offset + data.length > 0xFFFFFFF0) throw new Error('frames.zip would pass 4 GiB: pick an output folder');
    const name = new TextEncoder().encode(path);
    const local = this.header(0x04034b50, name, data.length, crc, 0);
    this.central.push(this.header(0x02014b50, name, data.length, crc, this.offset));
    this.parts.push(new Blob([local, data]));
    this.offset += local.byteLength + data.length;
    this.count++;
  }

  finish() {
    let size = 0;
    for (const c of this.central) size += c.byteLength;
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, this.count, true);
    end.setUint16(10, this.count, true);
    end.setUint32(12, size, true);
    end.setUint32(16, this.offset, true);
    return new Blob([...this.parts, ...this.central, end.buffer], { type: 'application/zip' });
  }
}
