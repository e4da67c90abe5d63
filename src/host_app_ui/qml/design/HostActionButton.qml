import QtQuick
import QtQuick.Controls
import Norvane.Design 1.0

// The standard action button: full width, one of four roles. "primary" and "destructive" are
// filled with the accent or the error colour, "secondary" is a neutral bordered button, and
// "tertiary" is a bezel-less label in the accent colour. The title stays on one line: it shrinks
// to 85 % and is then cut with an ellipsis.
AbstractButton {
    id: root

    property string title
    property string systemImage: ""
    // "primary", "secondary", "tertiary" or "destructive".
    property string role: "primary"

    readonly property bool prominent: role === "primary" || role === "destructive"
    readonly property color tint: role === "destructive" ? AppColor.error : AppColor.primaryAccent
    readonly property color labelColor: prominent ? "white"
                                                  : role === "tertiary" ? AppColor.primaryAccent
                                                                        : AppColor.textPrimary

    implicitWidth: Math.max(80, label.implicitWidth + 24)
    implicitHeight: 28
    hoverEnabled: true
    Accessible.name: title

    FocusRing {
        controlRadius: 6
    }

    contentItem: Item {
        Row {
            id: label
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            spacing: 5

            SymbolGlyph {
                visible: root.systemImage !== ""
                width: visible ? AppFont.body : 0
                height: AppFont.body
                anchors.verticalCenter: parent.verticalCenter
                name: root.systemImage
                color: root.labelColor
            }

            Text {
                objectName: "title"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth,
                                label.parent.width - (root.systemImage !== "" ? AppFont.body + 5 : 0))
                text: root.title
                textFormat: Text.PlainText
                color: root.labelColor
                font.pixelSize: AppFont.body
                maximumLineCount: 1
                wrapMode: Text.NoWrap
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: Math.floor(AppFont.body * 0.85)
                elide: Text.ElideRight
            }
        }
    }

    background: Rectangle {
        visible: root.role !== "tertiary"
        radius: 6
        antialiasing: true
        color: root.prominent ? (root.down ? Qt.darker(root.tint, 1.15) : root.tint)
                              : (root.down ? Qt.darker(AppColor.card, 1.08) : AppColor.card)
        border.width: root.prominent ? 0 : 1
        border.color: AppColor.borderSubtle
    }
}
