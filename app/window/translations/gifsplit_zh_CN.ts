<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QPlatformTheme</name>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
</context>
<context>
    <name>TFailureDialog</name>
    <message>
        <source>The split has warnings</source>
        <translation>分离完成，但有警告</translation>
    </message>
    <message>
        <source>Warnings:</source>
        <translation>警告：</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>The split was stopped</source>
        <translation>分离已停止</translation>
    </message>
    <message numerus="yes">
        <source>The split was stopped; %n file(s) not finished or not split:</source>
        <translation>
            <numerusform>分离已停止，有 %n 个文件未完成或未分离：</numerusform>
        </translation>
    </message>
    <message>
        <source>Nothing was added</source>
        <translation>未添加任何文件</translation>
    </message>
    <message>
        <source>Nothing to split was found in what was dropped or chosen:</source>
        <translation>拖入或选择的内容中没有可分离的文件：</translation>
    </message>
    <message>
        <source>The output settings cannot be used</source>
        <translation>输出设置无法使用</translation>
    </message>
    <message>
        <source>Nothing was split:</source>
        <translation>未分离任何文件：</translation>
    </message>
    <message>
        <source>Some files could not be split</source>
        <translation>部分文件未能分离</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) could not be split completely:</source>
        <translation>
            <numerusform>有 %n 个文件未能完整分离：</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>GIF Splitter</source>
        <translation>GIF 分离工具</translation>
    </message>
    <message>
        <source>GIF to PNG</source>
        <translation>GIF分离为PNG</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于开发</translation>
    </message>
    <message>
        <source>Actions</source>
        <translation>操作功能</translation>
    </message>
    <message>
        <source>Split GIF</source>
        <translation>分离GIF</translation>
    </message>
    <message>
        <source>Remove the pure black background when splitting</source>
        <translation>分离GIF时去除纯黑色背景</translation>
    </message>
    <message>
        <source>Turns pure black transparent; darker colours become partly transparent and look the same over black</source>
        <translation>把纯黑色变为透明；其他颜色按亮度变为半透明，叠在黑色上时外观不变</translation>
    </message>
    <message>
        <source>Compact output (lossless)</source>
        <translation>压缩输出（无损）</translation>
    </message>
    <message>
        <source>Writes each frame in its smallest exact PNG form: the same pixels in fewer bytes</source>
        <translation>以最小的无损 PNG 形式写出每一帧：像素完全相同，字节更少</translation>
    </message>
    <message>
        <source>Open output folder</source>
        <translation>打开输出文件夹</translation>
    </message>
    <message>
        <source>Add files…</source>
        <translation>添加文件…</translation>
    </message>
    <message>
        <source>Add folder…</source>
        <translation>添加文件夹…</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
    <message>
        <source>Clear list</source>
        <translation>清空列表</translation>
    </message>
    <message>
        <source>How to use:</source>
        <translation>使用方法：</translation>
    </message>
    <message>
        <source>Drag one or more GIF files into the window and press the Split GIF button.</source>
        <translation>将一个或多个 GIF 文件拖入窗口，然后按“分离GIF”按钮。</translation>
    </message>
    <message>
        <source>Add GIF files</source>
        <translation>添加 GIF 文件</translation>
    </message>
    <message>
        <source>GIF images (*.gif *.GIF);;All files (*)</source>
        <translation>GIF 图像 (*.gif *.GIF);;所有文件 (*)</translation>
    </message>
    <message>
        <source>Add a folder</source>
        <translation>添加文件夹</translation>
    </message>
    <message>
        <source>Splitting %1 (%2 / %3)</source>
        <translation>正在分离 %1（%2 / %3）</translation>
    </message>
    <message>
        <source>Frame %1 / %2</source>
        <translation>第 %1 / %2 帧</translation>
    </message>
    <message numerus="yes">
        <source>%n GIF(s) split</source>
        <translation>
            <numerusform>已分离 %n 个 GIF</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n frame(s) written</source>
        <translation>
            <numerusform>已写出 %n 帧</numerusform>
        </translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>预览</translation>
    </message>
    <message>
        <source>Output folder</source>
        <translation>输出文件夹</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>输出</translation>
    </message>
    <message>
        <source>Stopping…</source>
        <translation>正在停止…</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Stops the run after the frames being written; the files written so far stay</source>
        <translation>写完正在写的帧后停止；已写出的文件会保留</translation>
    </message>
    <message>
        <source>Where the frames go</source>
        <translation>帧的保存位置</translation>
    </message>
    <message>
        <source>Into this folder (one folder per GIF in it):</source>
        <translation>保存到此文件夹（其中每个 GIF 一个文件夹）：</translation>
    </message>
    <message>
        <source>Choose…</source>
        <translation>选择…</translation>
    </message>
    <message>
        <source>Frame files</source>
        <translation>帧文件</translation>
    </message>
    <message>
        <source>&amp;File names:</source>
        <translation>文件名(&amp;F)：</translation>
    </message>
    <message>
        <source>One number field, %d or %0Nd (zero-padded to N digits), and .png at the end</source>
        <translation>包含一个数字字段 %d 或 %0Nd（用零补足 N 位），并以 .png 结尾</translation>
    </message>
    <message>
        <source>&amp;First number:</source>
        <translation>起始编号(&amp;S)：</translation>
    </message>
    <message>
        <source>Also write frames.json (delays, loop count, frame positions)</source>
        <translation>同时写出 frames.json（延迟、循环次数、各帧位置）</translation>
    </message>
    <message>
        <source>Remove frame files left by an earlier split of a longer GIF</source>
        <translation>删除之前分离更长的 GIF 时留下的多余帧文件</translation>
    </message>
    <message>
        <source>Folders can be dragged in too: every GIF inside them, at any depth, is added.</source>
        <translation>也可以拖入文件夹：其中任意深度的每个 GIF 都会加入列表。</translation>
    </message>
    <message>
        <source>gifsplit %1 · MIT licence · &lt;a style=&quot;color:#fff3d6&quot; href=&quot;%2&quot;&gt;%2&lt;/a&gt;</source>
        <translation>gifsplit %1 · MIT 许可证 · &lt;a style=&quot;color:#fff3d6&quot; href=&quot;%2&quot;&gt;%2&lt;/a&gt;</translation>
    </message>
    <message>
        <source>No output folder is chosen: choose one on the Output page, or let the frames go next to each GIF.</source>
        <translation>尚未选择输出文件夹：请在“输出”页中选择一个，或改为保存到每个 GIF 旁边。</translation>
    </message>
    <message>
        <source>The output folder &quot;%1&quot; is not a full path (it must start with /).</source>
        <translation>输出文件夹“%1”不是完整路径（必须以 / 开头）。</translation>
    </message>
    <message>
        <source>Frame 0 is written as %1, then %2, %3, …</source>
        <translation>第 0 帧保存为 %1，之后依次为 %2、%3……</translation>
    </message>
    <message>
        <source>All GIFs: %1 of %2 frames</source>
        <translation>全部 GIF：%2 帧中已完成 %1 帧</translation>
    </message>
    <message numerus="yes">
        <source>%n GIF(s) not finished</source>
        <translation>
            <numerusform>%n 个 GIF 未完成</numerusform>
        </translation>
    </message>
    <message>
        <source>no failures</source>
        <translation>无失败</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) failed</source>
        <translation>
            <numerusform>%n 个文件失败</numerusform>
        </translation>
    </message>
    <message>
        <source>Stop and close</source>
        <translation>停止并关闭</translation>
    </message>
    <message>
        <source>Keep splitting</source>
        <translation>继续分离</translation>
    </message>
    <message>
        <source>To make a pure black background transparent, tick &quot;Remove the pure black background when splitting&quot;.</source>
        <translation>要把纯黑色背景变为透明，请勾选“分离GIF时去除纯黑色背景”。</translation>
    </message>
    <message>
        <source>The frame name template &quot;%1&quot; %2</source>
        <translation>帧文件名模板“%1”%2</translation>
    </message>
    <message>
        <source>This template %1</source>
        <translation>此模板%1</translation>
    </message>
    <message>
        <source>Next to each GIF (the frames of a.gif go to the folder a)</source>
        <translation>每个 GIF 旁边（如 a.gif 的帧保存到文件夹 a）</translation>
    </message>
    <message>
        <source>&amp;Compression level:</source>
        <translation>压缩级别(&amp;C)：</translation>
    </message>
    <message>
        <source>Default (5, or compact output&apos;s own levels)</source>
        <translation>默认（5；压缩输出时用其自身级别）</translation>
    </message>
    <message>
        <source>0 (no compression: fastest, largest)</source>
        <translation>0（不压缩：最快，文件最大）</translation>
    </message>
    <message>
        <source>1 (fastest compression)</source>
        <translation>1（最快的压缩）</translation>
    </message>
    <message>
        <source>9 (smallest, slowest)</source>
        <translation>9（文件最小，最慢）</translation>
    </message>
    <message>
        <source>How hard each frame file is deflated: 0 stores it as it is, 9 makes it smallest; the default is level 5, or with compact output the levels it picks for each form</source>
        <translation>每个帧文件压缩的力度：0 原样存储，9 文件最小；默认为 5 级，勾选压缩输出时按每种形式自选级别</translation>
    </message>
    <message>
        <source>Lower is faster and larger; every level has the same pixels.</source>
        <translation>级别越低，写得越快，文件越大；每个级别的像素都完全相同。</translation>
    </message>
    <message>
        <source>GIF files: drop files or folders here, or press Ctrl+O</source>
        <translation>GIF 文件：将文件或文件夹拖到这里，或按 Ctrl+O</translation>
    </message>
    <message>
        <source>Ctrl+O adds files, Ctrl+Shift+O a folder; Shift+F10 opens the list&apos;s menu.</source>
        <translation>按 Ctrl+O 添加文件，按 Ctrl+Shift+O 添加文件夹；按 Shift+F10 打开列表的菜单。</translation>
    </message>
    <message numerus="yes">
        <source>Splitting %n GIF(s) at once (%1 / %2 done): %3</source>
        <translation>
            <numerusform>正在同时分离 %n 个 GIF（已完成 %1 / %2）：%3</numerusform>
        </translation>
    </message>
    <message>
        <source>, </source>
        <translation>，</translation>
    </message>
    <message numerus="yes">
        <source>%n GIF(s) being split stay in the list until they are done: a GIF is not taken out part-way. Stop ends the whole run.</source>
        <translation>
            <numerusform>正在分离的 %n 个 GIF 会留在列表中直到完成：GIF 不会在中途移出。“停止”会结束整个分离。</numerusform>
        </translation>
    </message>
    <message>
        <source>The folder %1 could not be opened: %2</source>
        <translation>无法打开文件夹 %1：%2</translation>
    </message>
    <message>
        <source>the desktop&apos;s opener (xdg-open) ended abnormally.</source>
        <translation>桌面的打开程序（xdg-open）异常结束。</translation>
    </message>
    <message>
        <source>no program on this system opens folders (xdg-open ended with status 3).</source>
        <translation>本系统没有可以打开文件夹的程序（xdg-open 以状态 3 结束）。</translation>
    </message>
    <message>
        <source>the desktop&apos;s opener (xdg-open) ended with status %1.</source>
        <translation>桌面的打开程序（xdg-open）以状态 %1 结束。</translation>
    </message>
    <message>
        <source>the desktop&apos;s opener (xdg-open) could not be started.</source>
        <translation>无法启动桌面的打开程序（xdg-open）。</translation>
    </message>
    <message numerus="yes">
        <source>%n damaged (split as read)</source>
        <translation>
            <numerusform>%n 个已损坏（按读出的内容分离）</numerusform>
        </translation>
    </message>
    <message>
        <source>Stopped: %1</source>
        <translation>已停止：%1</translation>
    </message>
    <message numerus="yes">
        <source>%n GIF(s) are being split. Stop and close the window?</source>
        <translation>
            <numerusform>正在分离 %n 个 GIF。要停止分离并关闭窗口吗？</numerusform>
        </translation>
    </message>
    <message>
        <source>The frames written so far stay.</source>
        <translation>已写出的帧会保留。</translation>
    </message>
    <message numerus="yes">
        <source>%n GIF(s) being split are left incomplete.</source>
        <translation>
            <numerusform>正在分离的 %n 个 GIF 将不完整。</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n GIF(s) not yet begun are not split.</source>
        <translation>
            <numerusform>尚未开始的 %n 个 GIF 不会分离。</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TGifListEntries</name>
    <message numerus="yes">
        <source>%1 · %n frame(s)</source>
        <translation>
            <numerusform>%1 · %n 帧</numerusform>
        </translation>
    </message>
    <message>
        <source>damaged</source>
        <translation>已损坏</translation>
    </message>
    <message>
        <source>missing</source>
        <translation>不存在</translation>
    </message>
    <message>
        <source>not a GIF</source>
        <translation>不是 GIF</translation>
    </message>
    <message>
        <source>damaged, no frame can be read</source>
        <translation>已损坏，无法读取任何帧</translation>
    </message>
    <message>
        <source>cannot be split</source>
        <translation>无法分离</translation>
    </message>
    <message>
        <source>%1 · %2</source>
        <translation>%1 · %2</translation>
    </message>
    <message>
        <source>%1 · failed</source>
        <translation>%1 · 失败</translation>
    </message>
</context>
<context>
    <name>TGifPreviewPane</name>
    <message>
        <source>Pause</source>
        <translation>暂停</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>播放</translation>
    </message>
    <message>
        <source>Select a GIF in the list to see its frames as the split will write them.</source>
        <translation>在列表中选择一个GIF,即可看到分离后将写出的各帧.</translation>
    </message>
    <message>
        <source>Reading the GIF…</source>
        <translation>正在读取GIF…</translation>
    </message>
    <message>
        <source>plays once</source>
        <translation>播放一次</translation>
    </message>
    <message>
        <source>loops forever</source>
        <translation>无限循环</translation>
    </message>
    <message numerus="yes">
        <source>loops %n time(s)</source>
        <translation>
            <numerusform>循环 %n 次</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Canvas %1 × %2 · %n frame(s)</source>
        <translation>
            <numerusform>画布 %1 × %2 · %n 帧</numerusform>
        </translation>
    </message>
    <message>
        <source>black background removed</source>
        <translation>已去除纯黑色背景</translation>
    </message>
    <message>
        <source>No frame to show: nothing of this file can be split.</source>
        <translation>没有可显示的帧：此文件无法分离。</translation>
    </message>
    <message>
        <source>Frame %1 (0–%2) · file %3 · delay %4 ms</source>
        <translation>第 %1 帧（0–%2）· 文件 %3 · 延迟 %4 毫秒</translation>
    </message>
</context>
<context>
    <name>TSplitReasons</name>
    <message>
        <source>cannot be opened: %1</source>
        <translation>无法打开：%1</translation>
    </message>
    <message>
        <source>cannot create the folder &quot;%1&quot;: %2</source>
        <translation>无法创建文件夹“%1”：%2</translation>
    </message>
    <message>
        <source>is too large: its frames need more memory than one picture may take (%1 MiB); no frame was written</source>
        <translation>过大：其帧所需内存超过单张图片的上限（%1 MiB），未写出任何帧</translation>
    </message>
    <message>
        <source>is not a GIF file</source>
        <translation>不是 GIF 文件</translation>
    </message>
    <message>
        <source>is damaged: no frame can be decoded</source>
        <translation>已损坏：没有可以解码的帧</translation>
    </message>
    <message>
        <source>is damaged: its first image is empty or too large to decode; no frame was written</source>
        <translation>已损坏：第一幅图像为空或过大，无法解码，未写出任何帧</translation>
    </message>
    <message>
        <source>holds no image</source>
        <translation>不含图像</translation>
    </message>
    <message>
        <source>is damaged: only the first %1 frame(s) can be read</source>
        <translation>已损坏：只能读取前 %1 帧</translation>
    </message>
    <message>
        <source>is damaged: image %1 is empty or too large to decode; only the frames before it are split</source>
        <translation>已损坏：第 %1 幅图像为空或过大，无法解码；只分离了它之前的帧</translation>
    </message>
    <message>
        <source>is damaged: frame %1 cannot be decoded (it and the frames after it may be incomplete)</source>
        <translation>已损坏：第 %1 帧无法解码（该帧及其后的帧可能不完整）</translation>
    </message>
    <message>
        <source>frame %1 cannot be read: %2</source>
        <translation>第 %1 帧无法读取：%2</translation>
    </message>
    <message>
        <source>%1 frames could not be written; %2</source>
        <translation>%1 帧无法写入；%2</translation>
    </message>
    <message>
        <source>frame %1 could not be written: %2</source>
        <translation>第 %1 帧无法写入：%2</translation>
    </message>
    <message>
        <source>frames %1 to %2 could not be written: %3</source>
        <translation>第 %1 至 %2 帧无法写入：%3</translation>
    </message>
    <message>
        <source>the black background of frame %1 could not be removed (the frame is kept as split): %2</source>
        <translation>第 %1 帧的黑色背景无法去除（该帧保持分离时的样子）：%2</translation>
    </message>
    <message>
        <source>Cannot open file &quot;%1&quot;. %2</source>
        <translation>无法打开文件“%1”。%2</translation>
    </message>
    <message>
        <source>Cannot create file &quot;%1&quot;. %2</source>
        <translation>无法创建文件“%1”。%2</translation>
    </message>
    <message>
        <source>Cannot write file &quot;%1&quot;. The image could not be written completely.</source>
        <translation>无法写入文件“%1”。图像未能完整写入。</translation>
    </message>
    <message>
        <source>Error on creating PNG</source>
        <translation>创建 PNG 时出错</translation>
    </message>
    <message>
        <source>unexpected error</source>
        <translation>意外错误</translation>
    </message>
    <message>
        <source>No such file or directory</source>
        <translation>没有那个文件或目录</translation>
    </message>
    <message>
        <source>Permission denied</source>
        <translation>权限不够</translation>
    </message>
    <message>
        <source>Operation not permitted</source>
        <translation>不允许的操作</translation>
    </message>
    <message>
        <source>Not a directory</source>
        <translation>不是目录</translation>
    </message>
    <message>
        <source>Is a directory</source>
        <translation>是一个目录</translation>
    </message>
    <message>
        <source>File exists</source>
        <translation>文件已存在</translation>
    </message>
    <message>
        <source>No space left on device</source>
        <translation>设备上没有空间</translation>
    </message>
    <message>
        <source>Disk quota exceeded</source>
        <translation>超出磁盘配额</translation>
    </message>
    <message>
        <source>Read-only file system</source>
        <translation>只读文件系统</translation>
    </message>
    <message>
        <source>File too large</source>
        <translation>文件过大</translation>
    </message>
    <message>
        <source>File name too long</source>
        <translation>文件名过长</translation>
    </message>
    <message>
        <source>Too many levels of symbolic links</source>
        <translation>符号链接的层数过多</translation>
    </message>
    <message>
        <source>Input/output error</source>
        <translation>输入/输出错误</translation>
    </message>
    <message>
        <source>Too many open files</source>
        <translation>打开的文件过多</translation>
    </message>
    <message>
        <source>Cannot allocate memory</source>
        <translation>无法分配内存</translation>
    </message>
    <message>
        <source>Cannot write file &quot;%1&quot;. %2</source>
        <translation>无法写入文件“%1”。%2</translation>
    </message>
    <message>
        <source>&quot;%1&quot; could not be written: %2</source>
        <translation>“%1”无法写入：%2</translation>
    </message>
    <message>
        <source>was not split completely: the run was stopped after %1 of %2 frames</source>
        <translation>未完整分离：运行在写完 %2 帧中的 %1 帧后被停止</translation>
    </message>
    <message>
        <source>is damaged: %1</source>
        <translation>已损坏：%1</translation>
    </message>
    <message>
        <source>%1; %2</source>
        <translation>%1；%2</translation>
    </message>
    <message>
        <source>%1: its frames are composed on %2 x %3 pixels</source>
        <translation>%1：其帧在 %2 × %3 像素的画布上合成</translation>
    </message>
    <message>
        <source>%1: frame %2 has %3 x %4 pixels</source>
        <translation>%1：第 %2 帧有 %3 × %4 像素</translation>
    </message>
    <message>
        <source>%1: frame %2 could not be written</source>
        <translation>%1：第 %2 帧无法写入</translation>
    </message>
    <message>
        <source>%1: frames %2 to %3 could not be written</source>
        <translation>%1：第 %2 至 %3 帧无法写入</translation>
    </message>
    <message>
        <source>%1: frame %2 could not be read</source>
        <translation>%1：第 %2 帧无法读取</translation>
    </message>
    <message>
        <source>is too large to split in the memory allowed (%1 MiB, within an address-space limit of %2 MiB)</source>
        <translation>过大，无法在允许的内存（%1 MiB，在 %2 MiB 的地址空间限制之内）内分离</translation>
    </message>
    <message>
        <source>is too large to split in the memory allowed (%1 MiB, within a data-size limit of %2 MiB)</source>
        <translation>过大，无法在允许的内存（%1 MiB，在 %2 MiB 的数据段限制之内）内分离</translation>
    </message>
    <message>
        <source>is too large to split in the memory allowed (%1 MiB)</source>
        <translation>过大，无法在允许的内存（%1 MiB）内分离</translation>
    </message>
    <message>
        <source>changed while it was being split</source>
        <translation>在分离过程中被修改</translation>
    </message>
    <message>
        <source>frame %1 is incomplete (%2)</source>
        <translation>第 %1 帧不完整（%2）</translation>
    </message>
    <message>
        <source>its image data ends after %1 of %2 pixels</source>
        <translation>其图像数据在 %2 个像素中的 %1 个之后结束</translation>
    </message>
    <message>
        <source>the file ends inside its image data, after %1 of %2 pixels</source>
        <translation>文件在其图像数据中途结束，只读到 %2 个像素中的 %1 个</translation>
    </message>
    <message>
        <source>frame %1 cannot be decoded</source>
        <translation>第 %1 帧无法解码</translation>
    </message>
    <message>
        <source>frame %1 is empty (%2 x %3 pixels)</source>
        <translation>第 %1 帧为空（%2 × %3 像素）</translation>
    </message>
    <message>
        <source>frame %1 cannot be read (%2)</source>
        <translation>第 %1 帧无法读取（%2）</translation>
    </message>
    <message>
        <source>no frame was written</source>
        <translation>未写入任何帧</translation>
    </message>
    <message>
        <source>frame %1 is not written</source>
        <translation>第 %1 帧未写入</translation>
    </message>
    <message>
        <source>frames %1 to %2 are not written</source>
        <translation>第 %1 至 %2 帧未写入</translation>
    </message>
    <message>
        <source>the file ends inside a block before any image</source>
        <translation>文件在第一幅图像之前的数据块中途结束</translation>
    </message>
    <message>
        <source>the file ends after frame %1 without its trailer (later frames may be lost)</source>
        <translation>文件在第 %1 帧之后结束，缺少结束标记（后面的帧可能丢失）</translation>
    </message>
    <message>
        <source>is not a regular file</source>
        <translation>不是普通文件</translation>
    </message>
    <message>
        <source>does not exist</source>
        <translation>不存在</translation>
    </message>
    <message>
        <source>is not a .gif file</source>
        <translation>不是 .gif 文件</translation>
    </message>
    <message>
        <source>is a broken link</source>
        <translation>是失效的链接</translation>
    </message>
    <message>
        <source>frame %1 has %2 bytes of data after its end code: a block length may have taken in later blocks, whose frames would then be missing</source>
        <translation>第 %1 帧在其结束码之后还有 %2 字节的数据：某个块长度可能吞掉了后面的块，那些块中的帧会因此缺失</translation>
    </message>
    <message>
        <source>it is a broken link</source>
        <translation>它是失效的链接</translation>
    </message>
    <message>
        <source>cannot be read: %1</source>
        <translation>无法读取：%1</translation>
    </message>
    <message>
        <source>a file that is not a folder has that name</source>
        <translation>已有同名的非文件夹文件</translation>
    </message>
    <message>
        <source>every other name for it is taken in this run</source>
        <translation>本次运行中其他名称均已被占用</translation>
    </message>
    <message>
        <source>Its temporary file was replaced by another file while it was written.</source>
        <translation>其临时文件在写入时被其他文件替换。</translation>
    </message>
    <message>
        <source>1 frame file from an earlier split remains (%1)</source>
        <translation>之前分离留下的 1 个帧文件仍在（%1）</translation>
    </message>
    <message>
        <source>%1 frame files from an earlier split remain (%2 – %3)</source>
        <translation>之前分离留下的 %1 个帧文件仍在（%2 – %3）</translation>
    </message>
    <message>
        <source>its frames go to &quot;%1&quot;: &quot;%2&quot; holds the frames of %3 in this run</source>
        <translation>其帧写入“%1”：本次运行中“%2”存放着 %3 的帧</translation>
    </message>
    <message>
        <source>cannot remove &quot;%1&quot;: %2</source>
        <translation>无法删除“%1”：%2</translation>
    </message>
    <message>
        <source>holds no .gif file</source>
        <translation>不含 .gif 文件</translation>
    </message>
    <message>
        <source>is in the list already</source>
        <translation>已在列表中</translation>
    </message>
    <message>
        <source>was not split: the run was stopped before it</source>
        <translation>未分离：在轮到它之前分离已停止</translation>
    </message>
    <message>
        <source>has more than one number field</source>
        <translation>含有多个数字字段</translation>
    </message>
    <message>
        <source>has a field other than %d or %0Nd (such as %03d)</source>
        <translation>含有 %d 或 %0Nd（如 %03d）以外的字段</translation>
    </message>
    <message>
        <source>has no number field (%d, %03d, ...): every frame would get the same name</source>
        <translation>没有数字字段（%d、%03d 等）：每一帧都会得到相同的名称</translation>
    </message>
    <message>
        <source>may not hold &quot;/&quot; or &quot;..&quot;: frames are named inside their folder</source>
        <translation>不能包含“/”或“..”：帧只能在自己的文件夹中命名</translation>
    </message>
    <message>
        <source>must end in .png</source>
        <translation>必须以 .png 结尾</translation>
    </message>
    <message>
        <source>may not start with &quot;.&quot;: such names are hidden and kept for temporary files</source>
        <translation>不能以“.”开头：这样的名称是隐藏的，留给临时文件使用</translation>
    </message>
    <message>
        <source>makes names longer than %1 bytes</source>
        <translation>生成的名称超过 %1 字节</translation>
    </message>
    <message>
        <source>its frames go to &quot;%1&quot;: &quot;%2&quot; holds the frames of %3 (being written by another run, %4)</source>
        <translation>其帧写入“%1”：“%2”存放着 %3 的帧（另一次运行正在写入，%4）</translation>
    </message>
    <message>
        <source>its frames go to &quot;%1&quot;: &quot;%2&quot; holds the frames of %3</source>
        <translation>其帧写入“%1”：“%2”存放着 %3 的帧</translation>
    </message>
    <message>
        <source>cannot use the folder &quot;%1&quot;: %2</source>
        <translation>无法使用文件夹“%1”：%2</translation>
    </message>
    <message>
        <source>it is a link of another user (uid %1) to a folder that is not theirs: it is not followed</source>
        <translation>它是另一用户（uid %1）指向不属于该用户的文件夹的链接：不跟随</translation>
    </message>
    <message>
        <source>the folder&apos;s record &quot;%1&quot; can be opened by other users and cannot be replaced: %2</source>
        <translation>文件夹的记录“%1”可被其他用户打开，且无法替换：%2</translation>
    </message>
    <message>
        <source>the folder&apos;s record &quot;%1&quot; cannot be opened: %2</source>
        <translation>无法打开文件夹的记录“%1”：%2</translation>
    </message>
    <message>
        <source>the folder&apos;s record &quot;%1&quot; cannot be locked: %2</source>
        <translation>无法锁定文件夹的记录“%1”：%2</translation>
    </message>
    <message>
        <source>the folder&apos;s record &quot;%1&quot; cannot be written: %2</source>
        <translation>无法写入文件夹的记录“%1”：%2</translation>
    </message>
    <message>
        <source>the folder&apos;s record &quot;%1&quot; is not a regular file</source>
        <translation>文件夹的记录“%1”不是普通文件</translation>
    </message>
    <message>
        <source>the folder&apos;s record &quot;%1&quot; keeps being replaced</source>
        <translation>文件夹的记录“%1”不断被替换</translation>
    </message>
    <message>
        <source>the folder&apos;s record &quot;%1&quot; is a link</source>
        <translation>文件夹的记录“%1”是链接</translation>
    </message>
    <message>
        <source>was not split: the run was stopped while another run wrote its folder &quot;%1&quot;</source>
        <translation>未分离：另一次运行写入其文件夹“%1”时分离已停止</translation>
    </message>
    <message>
        <source>was not split: its folder &quot;%1&quot; was held by another run (%2) for %3 s, the lock on its record &quot;%4&quot; not given up</source>
        <translation>未分离：其文件夹“%1”被另一次运行（%2）占用了 %3 秒，其记录“%4”上的锁未释放</translation>
    </message>
    <message>
        <source>was not split: the run was stopped</source>
        <translation>未分离：分离已停止</translation>
    </message>
    <message>
        <source>process %1 on %2</source>
        <translation>%2 上的进程 %1</translation>
    </message>
    <message>
        <source>an unknown machine</source>
        <translation>未知的机器</translation>
    </message>
    <message>
        <source>its folder&apos;s record &quot;%1&quot; could not be written: %2</source>
        <translation>其文件夹的记录“%1”无法写入：%2</translation>
    </message>
</context>
<context>
    <name>TWindowArguments</name>
    <message>
        <source>Usage: gifsplit-gui [--help] [--version] [PATH...]

Opens the window that splits GIF files into PNG frames. The GIF files and the folders
given are queued as if they had been dropped onto the window.

  -h, --help     show this help and exit
  -V, --version  show the version and exit
</source>
        <translation>用法：gifsplit-gui [--help] [--version] [路径...]

打开将 GIF 文件分离为 PNG 帧的窗口。给出的 GIF 文件和文件夹
如同拖入窗口一样加入列表。

  -h, --help     显示本帮助并退出
  -V, --version  显示版本并退出
</translation>
    </message>
    <message>
        <source>unknown option %1</source>
        <translation>未知选项 %1</translation>
    </message>
</context>
</TS>
