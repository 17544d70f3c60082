// The page's language: ?lang=en or ?lang=zh, else the browser's. Captions are written in English
// and looked up in the window's Chinese translations (texts-zh.js, made from them); the few
// that only the page has are below. The split's reasons are translated as the window does: the
// first of its wordings that matches, quoted parts translated in turn.
'use strict';
const kPageZh = {
  'Everything stays on this machine: the GIFs are split in this page, nothing is uploaded.':
    '一切都留在这台机器上：GIF 在本页面中分离，不上传任何内容。',
  'Drop GIF files, or folders holding GIFs, here: every GIF inside them, at any depth, is added.':
    '将 GIF 文件或包含 GIF 的文件夹拖到这里：其中任意深度的每个 GIF 都会被添加。',
  'Frames:': '帧：',
  'Empty: every frame. Indices and ranges from 0, negative from the end: 0,5,10-20,-1':
    '留空：全部帧。从 0 起的序号和范围，负数从末尾数起：0,5,10-20,-1',
  'Download frames.zip instead': '改为下载 frames.zip',
  'Into frames.zip, downloaded when the split ends (NAME/0.png, …; the tree of dropped folders kept).':
    '写入 frames.zip，分离结束时下载（NAME/0.png…；保留拖入文件夹的目录结构）。',
  'Into the folder %1 (NAME/0.png, …; the tree of dropped folders kept).':
    '写入文件夹 %1（NAME/0.png…；保留拖入文件夹的目录结构）。',
  'frames.zip is ready: %1': 'frames.zip 已就绪：%1',
  'Download frames.zip': '下载 frames.zip',
  'The split cannot run in this browser: %1': '此浏览器无法运行分离：%1',
  'Added %n GIF(s).': '已添加 %n 个 GIF。',
  '%1 GIF(s) are waiting.': '有 %1 个 GIF 等待分离。',
};

const pageLanguage = (() => {
  const asked = new URLSearchParams(location.search).get('lang');
  if (asked === 'zh' || asked === 'en') return asked;
  return (navigator.language || 'en').toLowerCase().startsWith('zh') ? 'zh' : 'en';
})();

// Text in the page's language; %n takes Count (with "(s)" for English plurals), %1, %2, ...
// the further arguments.
function tr(english, ...args) {
  let text = english;
  if (pageLanguage === 'zh') text = kPageZh[english] || kZhTexts[english] || english;
  return fillIn(text, args);
}

function trn(english, count, ...args) {
  let text = tr(english).replace(/%n/g, String(count));
  if (pageLanguage !== 'zh') text = text.replace(/\(s\)/g, count === 1 ? '' : 's');
  return fillIn(text, args);
}

function fillIn(template, args) {
  return template.replace(/%(\d)/g, (m, n) => (n >= 1 && n <= args.length ? String(args[n - 1]) : m));
}

const kReasonPatterns = kZhReasons.map(([source, text]) => {
  const escaped = source.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/%\d/g, '(.*)');
  return { match: new RegExp('^' + escaped + '$', 's'), text };
});

function trReason(reason, depth = 0) {
  if (pageLanguage !== 'zh' || depth > 4) return reason;
  for (const p of kReasonPatterns) {
    const m = p.match.exec(reason);
    if (!m) continue;
    return fillIn(p.text, m.slice(1).map((part) => trReason(part, depth + 1)));
  }
  return kZhTexts[reason] || reason;
}

function applyTexts(root) {
  document.documentElement.lang = pageLanguage === 'zh' ? 'zh-CN' : 'en';
  for (const node of root.querySelectorAll('[data-text]')) node.textContent = tr(node.dataset.text);
}
