import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0
import "../design"

// The main window until the dashboard arrives: the host's state and address. `menuBarContent`
// and `hostWindow` are context properties (the window's flags stand in for a toolbar).
Rectangle {
    id: root
    color: AppColor.windowBackground

    Rectangle {
        id: toolbar
        visible: hostWindow.toolbarVisible
        anchors.left: parent.left
        anchors.right: parent.right
        height: visible ? 44 : 0
        color: "transparent"
        Text {
            anchors.centerIn: parent
            text: "Norvane Host"
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.bold: true
            color: AppColor.textPrimary
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: AppColor.borderSubtle
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: toolbar.height / 2
        spacing: 12
        HostAppLogo {
            Layout.alignment: Qt.AlignHCenter
            size: 64
            cornerRadius: 14
        }
        Text {
            objectName: "phase"
            Layout.alignment: Qt.AlignHCenter
            text: menuBarContent.menuStatusTitle
            textFormat: Text.PlainText
            font.pixelSize: 17
            color: AppColor.textPrimary
        }
        Text {
            objectName: "address"
            Layout.alignment: Qt.AlignHCenter
            visible: menuBarContent.lanAddress.length > 0
            text: menuBarContent.lanAddress
            textFormat: Text.PlainText
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 13
            color: AppColor.textSecondary
        }
    }
}
