import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Norvane.Design 1.0
import "../design"

// One switch row of a form: a title, an optional caption under it, the switch on the trailing
// side. It shows `value` (its owner's state); a click asks for the other value through
// toggledTo and puts the binding back, so a change the owner does not make is not shown.
AbstractButton {
    id: root

    property bool value
    property string title
    property string caption: ""
    property int titleSize: AppFont.body

    signal toggledTo(bool on)

    checkable: true
    checked: value
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    Accessible.role: Accessible.CheckBox
    Accessible.name: title

    onToggled: {
        const wanted = checked
        checked = Qt.binding(function() { return root.value })
        root.toggledTo(wanted)
    }

    contentItem: Item {}
    background: FocusRing {
        control: root
        controlRadius: 4
    }

    RowLayout {
        id: row
        width: root.width
        spacing: 10
        opacity: root.enabled ? 1 : 0.5

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                objectName: "title"
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppColor.textPrimary
                font.pixelSize: root.titleSize
            }
            Text {
                objectName: "caption"
                visible: root.caption !== ""
                Layout.fillWidth: true
                text: root.caption
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AppColor.textSecondary
                font.pixelSize: AppFont.caption
            }
        }

        Rectangle {
            objectName: "track"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 32
            implicitHeight: 18
            radius: height / 2
            antialiasing: true
            color: root.checked ? AppColor.accent
                                : Qt.rgba(AppColor.textPrimary.r, AppColor.textPrimary.g,
                                          AppColor.textPrimary.b, 0.16)

            Rectangle {
                x: root.checked ? parent.width - width - 2 : 2
                y: 2
                width: parent.height - 4
                height: width
                radius: width / 2
                antialiasing: true
                color: "white"
            }
        }
    }
}
