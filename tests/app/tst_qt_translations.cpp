/*
 * Checks that installChineseTranslations() gives Chinese captions to the standard buttons of both
 * a widget message box and a Qt Quick dialog. The translations are installed once, before any
 * dialog is created, under an English default locale, so a Chinese system cannot make the tests
 * pass by itself.
 */
#include "ApplicationIdentity.h"

#include <QAbstractButton>
#include <QLocale>
#include <QMessageBox>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>

// The interface is Chinese whatever the system locale, Qt's own buttons and dialogs included.
class QtTranslationsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(TamselApp::installChineseTranslations(), 2);
    }

    void criticalDialogButtonReadsChinese()
    {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("标题"), QStringLiteral("正文"), QMessageBox::Ok);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    }

    void quickDialogButtonReadsChinese()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The captions are exposed as properties for C++ to read. A missing button yields an empty
        // string, which then fails the comparison.
        component.setData("import QtQuick\nimport QtQuick.Controls\n"
                          "Dialog { standardButtons: Dialog.Close | Dialog.Ok\n"
                          "  property string closeText: standardButton(Dialog.Close) ? standardButton(Dialog.Close).text : ''\n"
                          "  property string okText: standardButton(Dialog.Ok) ? standardButton(Dialog.Ok).text : '' }",
                          QUrl(QStringLiteral("qrc:/probe.qml")));
        // Declared after the engine and the component, so the dialog is destroyed before them.
        std::unique_ptr<QObject> dialog(component.create());
        QVERIFY2(dialog, qPrintable(component.errorString()));
        QCOMPARE(dialog->property("closeText").toString(), QStringLiteral("关闭"));
        QCOMPARE(dialog->property("okText").toString(), QStringLiteral("确定"));
    }
};

QTEST_MAIN(QtTranslationsTest)
#include "tst_qt_translations.moc"
