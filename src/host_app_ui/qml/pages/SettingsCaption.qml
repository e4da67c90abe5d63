import QtQuick
import QtQuick.Layouts
import Norvane.Design 1.0

// A form's explanatory line under a control: caption size, secondary colour, wrapping.
Text {
    Layout.fillWidth: true
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    color: AppColor.textSecondary
    font.pixelSize: AppFont.caption
}
