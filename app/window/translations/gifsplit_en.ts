<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>TFailureDialog</name>
    <message numerus="yes">
        <source>The split was stopped; %n file(s) not finished or not split:</source>
        <translation>
            <numerusform>The split was stopped; %n file is not finished or not split:</numerusform>
            <numerusform>The split was stopped; %n files are not finished or not split:</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) could not be split completely:</source>
        <translation>
            <numerusform>%n file could not be split completely:</numerusform>
            <numerusform>%n files could not be split completely:</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message numerus="yes">
        <source>%n GIF(s) are being split. Stop and close the window?</source>
        <translation>
            <numerusform>%n GIF is being split. Stop and close the window?</numerusform>
            <numerusform>%n GIFs are being split. Stop and close the window?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n GIF(s) being split are left incomplete.</source>
        <translation>
            <numerusform>%n GIF being split is left incomplete.</numerusform>
            <numerusform>%n GIFs being split are left incomplete.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n GIF(s) not yet begun are not split.</source>
        <translation>
            <numerusform>%n GIF not yet begun is not split.</numerusform>
            <numerusform>%n GIFs not yet begun are not split.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n damaged (split as read)</source>
        <translation>
            <numerusform>%n damaged (split as read)</numerusform>
            <numerusform>%n damaged (split as read)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Splitting %n GIF(s) at once (%1 / %2 done): %3</source>
        <translation>
            <numerusform>Splitting %n GIF at once (%1 / %2 done): %3</numerusform>
            <numerusform>Splitting %n GIFs at once (%1 / %2 done): %3</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n GIF(s) being split stay in the list until they are done: a GIF is not taken out part-way. Stop ends the whole run.</source>
        <translation>
            <numerusform>%n GIF being split stays in the list until it is done: a GIF is not taken out part-way. Stop ends the whole run.</numerusform>
            <numerusform>%n GIFs being split stay in the list until they are done: a GIF is not taken out part-way. Stop ends the whole run.</numerusform>
        </translation>
    </message>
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
        <source>%n GIF(s) not finished</source>
        <translation>
            <numerusform>%n GIF not finished</numerusform>
            <numerusform>%n GIFs not finished</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) failed</source>
        <translation>
            <numerusform>%n file failed</numerusform>
            <numerusform>%n files failed</numerusform>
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
