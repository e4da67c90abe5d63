import QtQuick
import Norvane.Design 1.0

// A heading inside a guide card.
Text {
    textFormat: Text.PlainText
    color: AppColor.textPrimary
    font.pixelSize: AppFont.body
    font.weight: Font.DemiBold
}
