import QtQuick
import Qt5Compat.GraphicalEffects
import Norvane.Splash

// The launch splash. Every moving part is read from `splash.frameAt(elapsed, …)`, so the picture
// is a function of `elapsed` alone; the presenter advances it. `reduceMotion` draws the still
// picture. All texts are plain text.
Item {
    id: root
    required property QtObject splash
    property real elapsed: 0
    property bool reduceMotion: false
    property real cornerRadius: 0

    readonly property var frame: splash.frameAt(reduceMotion ? 0 : elapsed, !reduceMotion)
    readonly property real s: splash.iconSize

    layer.enabled: cornerRadius > 0
    layer.effect: OpacityMask {
        maskSource: Rectangle {
            width: root.width
            height: root.height
            radius: root.cornerRadius
        }
    }

    SplashGradient {
        anchors.fill: parent
        stops: root.splash.backgroundStops
        center: Qt.point(width / 2, 0)
        radius: 640
    }

    SplashGradient {
        id: aurora
        readonly property real d: root.splash.auroraDiameter
        width: d
        height: d
        x: (root.width - d) / 2 + root.frame.auroraOffsetX
        y: (root.height - d) / 2 + root.frame.auroraOffsetY
        scale: root.frame.auroraScale
        stops: [root.splash.auroraInner, root.splash.auroraMid, Qt.rgba(0, 0, 0, 0)]
        center: Qt.point(0.42 * d, 0.42 * d)
        radius: 0.35 * d
    }

    Column {
        id: centreColumn
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -root.splash.columnLift
        spacing: 0

        Item {
            id: iconGroup
            width: 2.5 * root.s
            height: 2.5 * root.s
            anchors.horizontalCenter: parent.horizontalCenter
            rotation: root.frame.iconTilt
            transform: Translate { y: root.frame.iconFloat }

            SplashGradient {
                anchors.fill: parent
                stops: [Qt.rgba(240 / 255, 30 / 255, 99 / 255, root.splash.glowPeakAlpha),
                        Qt.rgba(240 / 255, 30 / 255, 99 / 255, 0)]
                center: Qt.point(width / 2, height / 2)
                radius: 1.25 * root.s
                scale: root.frame.glowScale
                opacity: root.frame.glowOpacity
            }

            Item {
                id: iconAndSparkle
                width: root.s
                height: root.s
                anchors.centerIn: parent
                transform: Rotation {
                    origin.x: 0.5 * root.s
                    origin.y: 0.6 * root.s
                    angle: root.frame.iconWink
                }

                Item {
                    id: shadowed
                    anchors.fill: parent
                    layer.enabled: true
                    layer.effect: DropShadow {
                        color: Qt.rgba(240 / 255, 30 / 255, 99 / 255, 0.6)
                        radius: 19
                        samples: 39
                        verticalOffset: 15
                        transparentBorder: true
                    }

                    Item {
                        anchors.fill: parent
                        layer.enabled: true
                        layer.effect: OpacityMask {
                            maskSource: Rectangle {
                                width: root.s
                                height: root.s
                                radius: 0.225 * root.s
                            }
                        }

                        Image {
                            anchors.fill: parent
                            source: "SplashIcon.png"
                            fillMode: Image.Stretch
                            smooth: true
                            mipmap: true
                        }

                        SplashGradient {
                            objectName: "gleam"
                            radial: false
                            width: 0.4 * root.s
                            height: root.s
                            start: Qt.point(0, 0)
                            x: (root.s - width) / 2 + root.frame.gleamPosition * root.s
                            rotation: 22
                            opacity: root.frame.gleamOpacity
                            end: Qt.point(width, height)
                            stops: [Qt.rgba(1, 1, 1, 0), Qt.rgba(1, 1, 1, 0.6), Qt.rgba(1, 1, 1, 0)]
                        }
                    }
                }

                Text {
                    text: "\u2726"
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 0.14 * root.s
                    anchors.centerIn: parent
                    anchors.horizontalCenterOffset: 0.26 * root.s
                    anchors.verticalCenterOffset: 0.08 * root.s
                    scale: root.frame.sparkleScale
                    rotation: root.frame.sparkleRotation
                    opacity: root.frame.sparkleOpacity
                    layer.enabled: opacity > 0
                    layer.effect: Glow {
                        color: Qt.rgba(1, 1, 1, 0.9)
                        radius: 4
                        samples: 9
                        transparentBorder: true
                    }
                }
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            topPadding: root.splash.wordmarkTop
            Text {
                text: root.splash.wordmarkLead
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: root.splash.wordmarkSize
                font.weight: Font.Black
                font.letterSpacing: -0.01 * root.splash.wordmarkSize
            }
            Text {
                text: root.splash.wordmarkAccent
                textFormat: Text.PlainText
                color: root.splash.accentColor
                font.pixelSize: root.splash.wordmarkSize
                font.weight: Font.Black
                font.letterSpacing: -0.01 * root.splash.wordmarkSize
            }
        }

        Item {
            id: taglineArea
            readonly property var lines: root.splash.taglines
            anchors.horizontalCenter: parent.horizontalCenter
            width: lines.length >= 2 ? 320 : single.implicitWidth
            height: 22 + root.splash.taglineTop

            Text {
                id: single
                objectName: "tagline"
                visible: taglineArea.lines.length < 2
                y: root.splash.taglineTop
                height: 22
                verticalAlignment: Text.AlignVCenter
                text: taglineArea.lines.length > 0 ? taglineArea.lines[0] : ""
                textFormat: Text.PlainText
                color: Qt.rgba(158 / 255, 166 / 255, 198 / 255, 1)
                font.pixelSize: root.splash.taglineSize
                font.weight: Font.Medium
            }

            Repeater {
                model: taglineArea.lines.length >= 2 ? taglineArea.lines : []
                Text {
                    required property int index
                    required property string modelData
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: root.splash.taglineTop + root.frame.taglines[index].offsetY
                    height: 22
                    verticalAlignment: Text.AlignVCenter
                    opacity: root.frame.taglines[index].opacity
                    text: modelData
                    textFormat: Text.PlainText
                    color: Qt.rgba(158 / 255, 166 / 255, 198 / 255, 1)
                    font.pixelSize: root.splash.taglineSize
                    font.weight: Font.Medium
                }
            }
        }

        Item {
            visible: root.splash.hasStatus
            anchors.horizontalCenter: parent.horizontalCenter
            width: pill.width
            height: visible ? pill.height + 16 : 0

            Rectangle {
                id: pill
                objectName: "statusPill"
                y: 16
                width: pillRow.implicitWidth + 26
                height: pillRow.implicitHeight + 12
                radius: height / 2
                readonly property color fill: root.splash.statusFillColor
                color: Qt.rgba(fill.r, fill.g, fill.b, 0.1)
                border.width: 1
                border.color: Qt.rgba(fill.r, fill.g, fill.b, 0.25)

                Row {
                    id: pillRow
                    anchors.centerIn: parent
                    spacing: 8

                    Rectangle {
                        objectName: "statusDot"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8
                        height: 8
                        radius: 4
                        color: root.splash.statusDotColor
                        scale: root.frame.statusDotScale
                        opacity: root.frame.statusDotOpacity
                        layer.enabled: true
                        layer.effect: Glow {
                            color: root.splash.statusDotColor
                            radius: 4
                            samples: 9
                            transparentBorder: true
                        }
                    }

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        objectName: "statusText"
                        text: root.splash.statusText
                        textFormat: Text.PlainText
                        color: root.splash.statusLabelColor
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                    }
                }
            }
        }
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: root.splash.bottomPadding
        spacing: 12

        Item {
            id: progressBar
            objectName: "progressBar"
            readonly property real w: root.splash.progressWidth
            anchors.horizontalCenter: parent.horizontalCenter
            width: w
            height: 4
            layer.enabled: true
            layer.effect: OpacityMask {
                maskSource: Rectangle {
                    width: progressBar.w
                    height: 4
                    radius: 2
                }
            }

            SplashGradient {
                radial: false
                width: 2 * progressBar.w
                height: 4
                start: Qt.point(0, 0)
                end: Qt.point(width, 0)
                x: -progressBar.w / 2 + root.frame.progressOffsetX
                stops: root.splash.progressStops
            }
        }

        Text {
            visible: root.splash.hasVersion
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.splash.version
            textFormat: Text.PlainText
            color: Qt.rgba(95 / 255, 94 / 255, 120 / 255, 1)
            font.pixelSize: 11
            font.letterSpacing: 0.66
        }
    }

    Rectangle {
        objectName: "hairline"
        visible: root.splash.hairline
        anchors.top: parent.top
        width: parent.width
        height: 1
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0) }
            GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0.14) }
            GradientStop { position: 1.0; color: Qt.rgba(1, 1, 1, 0) }
        }
    }
}
