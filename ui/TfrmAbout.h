#pragma once
// The About box: maker, version, date of the executable, legal name, web
// address (a link), support line and the settings file in use. Created hidden
// with its texts set once; shown modally as often as the operator asks, always
// with the same texts.

#include <QDialog>
#include <QUrl>
#include <functional>

namespace Ui { class TfrmAbout; }

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    TfrmAbout(const QString& version, QWidget* parent = nullptr);
    ~TfrmAbout() override;

    // What a click on the address does; the desktop's browser unless replaced
    // (tests replace it to see the address without opening a browser).
    using LinkOpener = std::function<void(const QUrl&)>;
    void setLinkOpener(LinkOpener opener) { m_openLink = std::move(opener); }

    static QUrl makerAddress();

    // The settings file in use, shown at the foot of the box (shortened in
    // the middle when long; the full name is its tool tip).
    void setSettingsFile(const QString& fileName);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate(const QString& version);
    void Label6MouseMove();
    void Label6MouseLeave();
    void Label6Click();
    void setLinkLook(const QColor& colour, Qt::CursorShape cursor);

    Ui::TfrmAbout* ui;
    LinkOpener m_openLink;
    bool m_pressedOnLink = false;
};
