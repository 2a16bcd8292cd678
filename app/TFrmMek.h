#pragma once
// The main window: owns the controls, the serial port, the TCP client, the
// timers, the settings file and the working state. Everything else is one of
// its operations or event handlers, run on the UI thread. The transfer itself
// lives in TransferEngine, which reads the operator's values from here at the
// moment of use.

#include "app/IniFile.h"
#include "image/HexImage.h"
#include "image/HexIntegrity.h"
#include "platform/ToolkitTimer.h"
#include "link/TClientSocket.h"
#include "link/SerialPorts.h"
#include "link/TComPort.h"
#include "transfer/Link.h"
#include "transfer/TransferEngine.h"
#include "transfer/TransferHost.h"

#include <QMainWindow>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

namespace Ui { class TFrmMek; }
class TChargeBlocks;
class TfrmAbout;

class TFrmMek : public QMainWindow, public TransferHost {
    Q_OBJECT
public:
    // The machine's serial ports for the port box; tests give a list of their own.
    using PortListFn = std::function<QStringList()>;
    // What the system calls a port, shown beside its name; tests give their own.
    using PortDescriptionFn = std::function<QString(const QString&)>;

    explicit TFrmMek(QWidget* parent = nullptr, PortListFn listPorts = TComPort::PortList,
                     PortDescriptionFn describePort = SerialPorts::descriptionOf);
    ~TFrmMek() override;

    Ui::TFrmMek* form() const { return ui; }
    TransferEngine& engine() { return m_engine; }
    TComPort& comPort() { return ComPort; }
    TClientSocket& clientSocket() { return ClientSocket; }
    ToolkitTimer& closeTimer() { return m_link.closeTimer(); }
    bool loading() const { return m_loading; }

    // The file dialog, replaceable by tests: (parent, start directory, filter) -> chosen path or "".
    using OpenDialogFn = std::function<QString(QWidget*, const QString&, const QString&)>;
    void setOpenDialog(OpenDialogFn fn) { m_openDialog = std::move(fn); }

    // Operations named as the technician's manual names them.
    void LoadIniFile();
    void SaveIniFile();
    void Connected(bool open);
    void ConfigSerial(bool enable);
    void ConfigTCP(bool enable);

    void btnProcurarArqClick();
    // Loads a HEX file as if "..." had chosen it (the command line, a drop);
    // an error is shown in a box.
    void openFile(const QString& path);
    void BtnEnviarClick();
    void rdoSerialClick();
    void rdoTCPClick();
    void cmbProtocoloChange();
    void cmbPortaChange();
    void cmbTaxaChange();
    void mnuArqAbrirClick();
    void mnuSobreClick();
    // The window then closes without asking, even during a transfer (the
    // session is ending); the transfer is stopped all the same.
    void closeWithoutAsking() { m_askBeforeStopping = false; }

    // Working state.
    QString Version;
    QString ExeDir;
    std::unique_ptr<IniFile> iniFile;
    QString CommType;
    QString HexDir;
    QString DefaultHexDir;   // HexDir without a setting: the user's documents
    qint64 ImageSize = 0;
    int BlockSize = 0;
    QVector<QByteArray> Blocks{QByteArray()};
    HexImage::HexText HexLines;
    int BlockCount = 0;
    QByteArray Image;

    // TransferHost: what the engine reads and reports.
    TransferSettings transferSettings() const override;
    void logAdd(const QString& line) override;
    void logAppend(const QString& suffix) override;
    void progressStart(int maximum) override;
    void progressPosition(int position) override;
    void progressHide() override;
    void statusText(const QString& text) override;
    void prepareLink() override;
    bool linkOpened() override;
    void linkNotOpened(const std::exception& error) override;
    void linkNotConnected(const QString& message) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void FormCreate();
    void wireEvents();
    void selectLink(bool serial);
    void fillPortBox();
    void selectPort(const QString& name);
    QString selectedPort() const;
    void showLinkLamp(bool open);
    void openHexFile(const std::function<QString()>& choose);
    void startLoader();
    void loadEnded(bool ok);
    void reportFindings(const QVector<HexIntegrity::Finding>& findings);
    // Saves the settings. A file that refuses them gives way to the user's own
    // file, where they go from then on. The text says in the operator's words
    // what went wrong and where the settings went; empty when nothing did.
    struct SettingsSaved {
        bool saved;
        QString text;
    };
    SettingsSaved saveSettings();
    void warnOfLineMisfit();

    // Link events.
    void ComPortActivate();
    void ComPortDeactivate();
    void ComPortError();
    void ClientSocketConnect();
    void ClientSocketDisconnect();
    void ClientSocketError();
    QString tcpAddress() const;
    QString connectFailure(const QString& message) const;

    Ui::TFrmMek* ui;
    TComPort ComPort;
    TClientSocket ClientSocket;
    Link m_link;   // over ComPort or ClientSocket, as the link buttons choose
    TransferEngine m_engine;
    TfrmAbout* m_about = nullptr;
    OpenDialogFn m_openDialog;
    PortListFn m_listPorts;
    PortDescriptionFn m_describePort;
    std::unique_ptr<TChargeBlocks> m_loader;   // the load running, if any; ended only by loadEnded and ~TFrmMek
    bool m_askBeforeStopping = true;
    bool m_placed = false;        // fitted to the screen once shown
    bool m_loading = false;       // from the choice of a file until the loader has ended
    QString m_userSettingsFile;   // where the settings go when their file refuses them
    QVector<HexIntegrity::Finding> m_findings;  // of the file being loaded, shown once it has loaded
};
