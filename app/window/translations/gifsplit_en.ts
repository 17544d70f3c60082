<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>TFailureDialog</name>
    <message numerus="yes">
        <source>%n GIF(s) could not be split completely:</source>
        <translation>
            <numerusform>%n GIF could not be split completely:</numerusform>
            <numerusform>%n GIFs could not be split completely:</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message numerus="yes">
        <source>%n GIF(s) split</source>
        <translation>
            <numerusform>%n GIF split</numerusform>
            <numerusform>%n GIFs split</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n frame(s) written</source>
        <translation>
            <numerusform>%n frame written</numerusform>
            <numerusform>%n frames written</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n failure(s)</source>
        <translation>
            <numerusform>%n failure</numerusform>
            <numerusform>%n failures</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TGifListEntries</name>
    <message numerus="yes">
        <source>%1 · %n frame(s)</source>
        <translation>
            <numerusform>%1 · %n frame</numerusform>
            <numerusform>%1 · %n frames</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TGifPreviewPane</name>
    <message numerus="yes">
        <source>loops %n time(s)</source>
        <translation>
            <numerusform>loops %n time</numerusform>
            <numerusform>loops %n times</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Canvas %1 × %2 · %n frame(s)</source>
        <translation>
            <numerusform>Canvas %1 × %2 · %n frame</numerusform>
            <numerusform>Canvas %1 × %2 · %n frames</numerusform>
        </translation>
    </message>
</context>
</TS>
