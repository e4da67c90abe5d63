import QtQuick
import QtQuick.Controls.Basic
import Norvane.Design 1.0
import "../design"

// A small bordered button of a form row.
AbstractButton {
    id: root

    property string title

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 6
    Accessible.name: title

    contentItem: Text {
        id: label
        text: root.title
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: AppColor.textPrimary
        font.pixelSize: AppFont.callout
    }
    background: Rectangle {
        radius: 5
        antialiasing: true
        color: root.down ? Qt.darker(AppColor.card, 1.08) : AppColor.card
        border.width: 1
        border.color: Qt.rgba(AppColor.textPrimary.r, AppColor.textPrimary.g,
                              AppColor.textPrimary.b, 0.18)
        FocusRing {
            control: root
            controlRadius: 5
        }
    }
}
