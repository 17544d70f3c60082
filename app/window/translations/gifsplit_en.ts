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
</TS>
