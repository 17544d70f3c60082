// Where a run's files go: a folder the user picked (the File System Access API; the same calls
// write into the Origin Private File System), or frames.zip. Both keep the paths the split gives
// (NAME/0.png, SUB/NAME/0.png, ...). Writes into a folder go one after another; a file is first
// written under a hidden temporary name and then moved into place, so that a stopped or failed
// write leaves no half-written frame where a good one stood.
'use strict';
class FolderSink {
  constructor(root) {
    this.root = root;
    this.folders = new Map();
    this.chain = Promise.resolve();
    this.error = null;
    this.count = 0;
  }

  async folderOf(parts) {
    const key = parts.join('/');
    if (this.folders.has(key)) return this.folders.get(key);
    let folder = this.root;
    for (const part of parts) folder = await folder.getDirectoryHandle(part, { create: true });
    this.folders.set(key, folder);
    return folder;
  }

  async write(path, data) {
    const parts = path.split('/');
    const name = parts.pop();
    const folder = await this.folderOf(parts);
    const temp = '.' + name + '.part';
    const handle = await folder.getFileHandle(temp, { create: true });
    const writable = await handle.createWritable();
    try {
      await writable.write(data);
      await writable.close();
    } catch (e) {
      await writable.abort().catch(() => {});
      await folder.removeEntry(temp).catch(() => {});
      throw e;
    }
    if (handle.move) {
      await handle.move(name);
    } else {
      // No move in this browser: the file is written again under its name.
      await folder.removeEntry(temp);
      const final = await (await folder.getFileHandle(name, { create: true })).createWritable();
      await final.write(data);
      await final.close();
    }
    this.count++;
  }

  add(path, data) {
    this.chain = this.chain.then(() => this.error || this.write(path, data)).catch((e) => { this.error = e; });
    return this.chain;
  }

  async finish() {
    await this.chain;
    if (this.error) throw this.error;
    return { kind: 'folder', name: this.root.name, files: this.count };
  }
}

class ZipSink {
  constructor() { this.zip = new ZipWriter(); }
  add(path, data, crc) { this.zip.add(path, data, crc); return Promise.resolve(); }
  async finish() {
    const blob = this.zip.finish();
    return { kind: 'zip', blob, files: this.zip.count };
  }
}
