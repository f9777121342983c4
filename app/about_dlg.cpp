/*
 * Lays out the whole dialog in its constructor. The font is set first, since the dialog's size and
 * the places of its children are converted from units measured on that font.
 */
#include "about_dlg.h"

#include "dialog_units.h"

#include <QPixmap>
#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent)
{
    setObjectName(QStringLiteral("CAboutDlg"));
    setWindowTitle(tr("About Quillmark"));
    setFont(DialogFont());
    const CDialogUnits units(font());
    setFixedSize(units.ToPixels(0, 0, 235, 55).size());

    auto* pIcon = new QLabel(this);
    const QRect rectIcon = units.ToPixels(11, 17, 20, 20);
    // Only the corner follows the font; the label stays 32 by 32 pixels at whatever text size.
    pIcon->setGeometry(rectIcon.topLeft().x(), rectIcon.topLeft().y(), 32, 32);
    pIcon->setPixmap(QPixmap(QStringLiteral(":/icons/quillmark-32.png")));

    auto* pText = new QLabel(tr("Quillmark Version 1.0"), this);
    pText->setTextFormat(Qt::PlainText);
    pText->setGeometry(units.ToPixels(40, 10, 119, 8));

    auto* pOk = new QPushButton(tr("OK"), this);
    pOk->setObjectName(QStringLiteral("OK"));
    pOk->setGeometry(units.ToPixels(178, 7, 50, 14));
    pOk->setDefault(true);
    connect(pOk, &QPushButton::clicked, this, &QDialog::accept);
}
