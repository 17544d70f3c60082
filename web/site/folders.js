// What was dropped, as lists of files with their paths: a file as itself, a folder with every
// file in it at any depth (entries as DataTransferItem.webkitGetAsEntry gives them, or anything
// with the same isFile / isDirectory / name / file() / createReader() shape).
'use strict';
function readAllEntries(reader) {
  return new Promise((resolve, reject) => {
    const all = [];
    const more = () => reader.readEntries((batch) => {
      if (!batch.length) return resolve(all);
      all.push(...batch);
      more();
    }, reject);
    more();
  });
}

function entryFile(entry) {
  return new Promise((resolve, reject) => entry.file(resolve, reject));
}

// The files under a folder entry, with their paths starting at the folder's own name.
async function walkEntry(entry, prefix, out) {
  const path = prefix + entry.name;
  if (entry.isFile) {
    out.push({ path, file: await entryFile(entry) });
  } else if (entry.isDirectory) {
    for (const child of await readAllEntries(entry.createReader())) await walkEntry(child, path + '/', out);
  }
  return out;
}

// One drop item for each entry: { name, folder, entries: [{ path, file }] }.
async function gatherEntries(entries) {
  const drops = [];
  for (const entry of entries) {
    if (!entry) continue;
    drops.push({ name: entry.name, folder: entry.isDirectory, entries: await walkEntry(entry, '', []) });
  }
  return drops;
}

// Files picked with a folder input carry their paths in webkitRelativePath ("top/a/x.gif"):
// one drop item for each top folder.
function gatherRelativeFiles(files) {
  const byTop = new Map();
  for (const file of files) {
    const path = file.webkitRelativePath || file.name;
    const top = path.split('/')[0];
    if (!byTop.has(top)) byTop.set(top, { name: top, folder: path.includes('/'), entries: [] });
    byTop.get(top).entries.push({ path, file });
  }
  return [...byTop.values()];
}
