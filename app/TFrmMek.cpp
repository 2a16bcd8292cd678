#include "app/TFrmMek.h"

#include "app/SettingsLocation.h"

#include "image/FirmwareLoad.h"
#include "image/HexImage.h"
#include "image/TChargeBlocks.h"
#include "protocol/Errors.h"
#include "transfer/PacedLine.h"
#include "ui/DisabledText.h"
#include "ui/ErrorBox.h"
#include "ui/FieldInLabelGap.h"
#include "ui/TfrmAbout.h"
#include "ui/WindowFrame.h"
#include "ui_TFrmMek.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QShowEvent>
#include <QTimer>

#include <utility>

namespace {

const QString kHexFilter = QStringLiteral("Arquivos Intel Hex (*.hex) | *.hex");

// The dialog's filter is written as the technicians know it ("description | pattern");
// Qt wants the pattern in parentheses, which the description already carries.
QString qtFilter(const QString& filter)
{
    return filter.section(QLatin1Char('|'), 0, 0).trimmed();
}

// A failure that no operation handles is shown in an error box with its text,
// as the desktop toolkit's event loop did; it never ends the program.
template <class F>
void guarded(QWidget* parent, F&& f)
{
    try {
        f();
    } catch (const VelumetError& e) {
        ShowErrorBox(parent, e.text());
    } catch (const std::exception& e) {
        ShowErrorBox(parent, QString::fromLocal8Bit(e.what()));
    }
}

// Lets pending events (the log line just added) be drawn. Operator input waits
// until the operation has ended, so no other handler runs in its middle.
void letPaint()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void enableAll(std::initializer_list<QWidget*> widgets, bool on)
{
    for (QWidget* w : widgets)
        w->setEnabled(on);
}

// A drop of a single .hex file from the file manager, taken as "..." would
// take it; anything else is no file.
QString droppedHexFile(const QMimeData* mime)
{
    if (!mime || mime->urls().size() != 1 || !mime->urls().first().isLocalFile())
        return {};
    const QString path = mime->urls().first().toLocalFile();
    return path.endsWith(QLatin1String(".hex"), Qt::CaseInsensitive) ? path : QString();
}

int toInteger(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

} // namespace

TFrmMek::TFrmMek(QWidget* parent, PortListFn listPorts, PortDescriptionFn describePort)
    : QMainWindow(parent)
    , ui(new Ui::TFrmMek)
    , m_link(ComPort, ClientSocket, [this] { return ui->seRTS->readValue(); })
    , m_engine(*this, m_link)
    , m_listPorts(std::move(listPorts))
    , m_describePort(std::move(describePort))
{
    ui->setupUi(this);
    KeepDisabledTextLegible(this);
    setAcceptDrops(true);
    FitFieldInLabelGap(ui->lblRTS, ui->layRTSField);
    ResizableWindowFrame(this, MainWindowClientArea);
    m_openDialog = [](QWidget* p, const QString& dir, const QString& filter) {
        return QFileDialog::getOpenFileName(p, QString(), dir, qtFilter(filter));
    };
    m_link.setClosedText(QStringLiteral("A conexão TCP não está aberta"));
    wireEvents();
    FormCreate();
    m_about = new TfrmAbout(Version, this);
    m_about->setSettingsFile(QDir::toNativeSeparators(iniFile->fileName()));

    ui->edtNomeArq->setFocus();
}

TFrmMek::~TFrmMek()
{
    m_loader.reset();   // a load still running stops before the window it fills is gone
    // The components may still report while they are torn down; nobody listens now.
    ComPort.disconnect();
    ClientSocket.disconnect();
    m_engine.disconnect();
    delete ui;
}

void TFrmMek::FormCreate()
{
    Version = QStringLiteral("1.32");
    setWindowTitle(QStringLiteral("Orvane - Velumet v") + Version);
    ExeDir = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    const SettingsLocation settings = SettingsLocationOfThisProgram();
    m_userSettingsFile = settings.userFile;
    iniFile = std::make_unique<SettingsFile>(settings.readFile);
    DefaultHexDir = settings.defaultHexDir;
    HexLines.clear();

    fillPortBox();

    LoadIniFile();
    iniFile = std::make_unique<SettingsFile>(settings.file);

    ui->edtRemoteHost->setText(ClientSocket.Host());
    ui->edtRemotePort->setText(QString::number(ClientSocket.Port()));

    selectLink(CommType == QLatin1String("Serial"));

    showLinkLamp(false);
    ui->BtnEnviar->setEnabled(false);
}

// Selecting a link at start-up has the full effect of the operator's click.
void TFrmMek::selectLink(bool serial)
{
    {
        const QSignalBlocker b1(ui->rdoSerial), b2(ui->rdoTCP);
        (serial ? ui->rdoSerial : ui->rdoTCP)->setChecked(true);
    }
    if (serial)
        rdoSerialClick();
    else
        rdoTCPClick();
}

void TFrmMek::wireEvents()
{
    auto on = [this](auto* sender, auto signal, auto handler) {
        connect(sender, signal, this, [this, handler](auto&&...) { guarded(this, [&] { (this->*handler)(); }); });
    };

    on(ui->btnProcurarArq, &QPushButton::clicked, &TFrmMek::btnProcurarArqClick);
    on(ui->BtnEnviar, &QPushButton::clicked, &TFrmMek::BtnEnviarClick);
    on(ui->mnuArqAbrir, &QAction::triggered, &TFrmMek::mnuArqAbrirClick);
    on(ui->mnuSobre, &QAction::triggered, &TFrmMek::mnuSobreClick);
    connect(ui->mnuArqSair, &QAction::triggered, this, &QWidget::close);
    connect(ui->mnuSair, &QAction::triggered, this, &QWidget::close);

    // A click on the button already checked changes nothing: only a real change runs the rule.
    connect(ui->rdoSerial, &QRadioButton::toggled, this, [this](bool on) { if (on) rdoSerialClick(); });
    connect(ui->rdoTCP, &QRadioButton::toggled, this, [this](bool on) { if (on) rdoTCPClick(); });
    on(ui->cmbProtocolo, &QComboBox::currentIndexChanged, &TFrmMek::cmbProtocoloChange);
    on(ui->cmbPorta, &QComboBox::currentIndexChanged, &TFrmMek::cmbPortaChange);
    on(ui->cmbTaxa, &QComboBox::currentIndexChanged, &TFrmMek::cmbTaxaChange);

    // The link reports for the component in use; each report goes to that
    // component's handler. Its opening is the engine's (linkOpened and the
    // calls beside it).
    auto onLink = [this](auto signal, auto serialHandler, auto tcpHandler) {
        connect(&m_link, signal, this, [this, serialHandler, tcpHandler](auto&&...) {
            guarded(this, [&] { (this->*(m_link.serial() ? serialHandler : tcpHandler))(); });
        });
    };
    onLink(&Link::closed, &TFrmMek::ComPortDeactivate, &TFrmMek::ClientSocketDisconnect);
    onLink(&Link::error, &TFrmMek::ComPortError, &TFrmMek::ClientSocketError);
    connect(&ComPort, &TComPort::rtsLamp, ui->ComPortStatusLED1, &StatusLamp::setLit);
    connect(&ComPort, &TComPort::rxLamp, ui->ComPortStatusRX, &StatusLamp::pulse);
    connect(&ComPort, &TComPort::txLamp, ui->ComPortStatusTX, &StatusLamp::setLit);

    // A paced transfer's success says that its blocks left, not that they arrived.
    connect(&m_engine, &TransferEngine::stateChanged, this, [this](TransferEngine::State state) {
        if (state == TransferEngine::State::Finished && !ui->chkWaitReturn->isChecked())
            logAdd(QStringLiteral("Atenção: enviado sem aguardar resposta; o equipamento não confirmou os blocos"));
    });
}

// ---------------------------------------------------------------- settings

void TFrmMek::LoadIniFile()
{
    const QString com = QStringLiteral("Comunicacao");
    const QString crc = QStringLiteral("CRC");
    IniFile& ini = *iniFile;
    const QSignalBlocker b1(ui->cmbPorta), b2(ui->cmbTaxa), b3(ui->cmbProtocolo);
    const bool firstStart = !QFileInfo::exists(ini.fileName());

    ComPort.setPortName(ini.ReadString(com, QStringLiteral("PortaSerial"), QStringLiteral("COM1")));
    ComPort.setBaudrate(ini.ReadInteger(com, QStringLiteral("BaudRate"), 19200));
    ClientSocket.setHost(ini.ReadString(com, QStringLiteral("IP"), QStringLiteral("127.0.0.1")));
    ClientSocket.setPort(ini.ReadInteger(com, QStringLiteral("PortaRede"), 2101));
    CommType = ini.ReadString(com, QStringLiteral("TipoCom"), QStringLiteral("Serial"));
    BlockSize = ini.ReadInteger(QStringLiteral("Sistema"), QStringLiteral("TamBloco"), 512);
    ui->seRTS->setValue(ini.ReadInteger(com, QStringLiteral("RTS"), 50));
    ui->seTimeout->setValue(ini.ReadInteger(com, QStringLiteral("Timeout"), 1000));

    // Without any settings the first port present is a better start than a
    // name no port has. A stored port that is absent is shown as absent: another
    // port chosen silently could update the devices on the wrong bus.
    if (firstStart && ui->cmbPorta->findData(ComPort.PortName(), Qt::UserRole, Qt::MatchFixedString) < 0
        && ui->cmbPorta->count() > 0) {
        ui->cmbPorta->setCurrentIndex(0);
        ComPort.setPortName(selectedPort());
    } else {
        selectPort(ComPort.PortName());
    }
    ui->cmbTaxa->setCurrentIndex(ui->cmbTaxa->findText(QString::number(ComPort.Baudrate()), Qt::MatchExactly));

    HexDir = ini.ReadString(QStringLiteral("Diretorio"), QStringLiteral("DirIni"), DefaultHexDir);
    ui->chkWaitReturn->setChecked(ini.ReadBool(com, QStringLiteral("AguardaResp"), false));
    ui->seDelay->setValue(ini.ReadInteger(com, QStringLiteral("Delay"), 1000));
    ui->seGrupoOrig->setValue(ini.ReadInteger(crc, QStringLiteral("GrupoOrig"), 0));
    ui->seIdOrig->setValue(ini.ReadInteger(crc, QStringLiteral("IdOrig"), 1));
    ui->seGrupoDest->setValue(ini.ReadInteger(crc, QStringLiteral("GrupoDest"), 0));
    ui->seIdDest->setValue(ini.ReadInteger(crc, QStringLiteral("IdDest"), 1));

    const int classe = ini.ReadInteger(crc, QStringLiteral("Classe"), 0);
    ui->cmbClasse->setCurrentIndex(classe >= 0 && classe < ui->cmbClasse->count() ? classe : -1);
    const int protocolo = ini.ReadInteger(com, QStringLiteral("Protocolo"), 0);
    ui->cmbProtocolo->setCurrentIndex(protocolo >= 0 && protocolo < ui->cmbProtocolo->count() ? protocolo : -1);

    cmbProtocoloChange();
}

void TFrmMek::SaveIniFile()
{
    const QString com = QStringLiteral("Comunicacao");
    const QString crc = QStringLiteral("CRC");
    IniFile& ini = *iniFile;

    ini.WriteString(com, QStringLiteral("PortaSerial"), ComPort.PortName());
    ini.WriteInteger(com, QStringLiteral("BaudRate"), ComPort.Baudrate());
    ini.WriteString(com, QStringLiteral("IP"), ClientSocket.Host());
    ini.WriteInteger(com, QStringLiteral("PortaRede"), ClientSocket.Port());
    ini.WriteString(com, QStringLiteral("TipoCom"), CommType);
    ini.WriteInteger(QStringLiteral("Sistema"), QStringLiteral("TamBloco"), BlockSize);
    ini.WriteInteger(com, QStringLiteral("RTS"), ui->seRTS->readValue());
    ini.WriteInteger(com, QStringLiteral("Timeout"), ui->seTimeout->readValue());
    ini.WriteString(QStringLiteral("Diretorio"), QStringLiteral("DirIni"), HexDir);
    ini.WriteInteger(com, QStringLiteral("Protocolo"), ui->cmbProtocolo->currentIndex());
    ini.WriteBool(com, QStringLiteral("AguardaResp"), ui->chkWaitReturn->isChecked());
    ini.WriteInteger(com, QStringLiteral("Delay"), ui->seDelay->readValue());
    ini.WriteInteger(crc, QStringLiteral("GrupoOrig"), ui->seGrupoOrig->readValue());
    ini.WriteInteger(crc, QStringLiteral("IdOrig"), ui->seIdOrig->readValue());
    ini.WriteInteger(crc, QStringLiteral("GrupoDest"), ui->seGrupoDest->readValue());
    ini.WriteInteger(crc, QStringLiteral("IdDest"), ui->seIdDest->readValue());
    ini.WriteInteger(crc, QStringLiteral("Classe"), ui->cmbClasse->currentIndex());
}

// A settings file that cannot be written is reported, and the window closes
// all the same: a window that can never be closed would be worse.
void TFrmMek::dragEnterEvent(QDragEnterEvent* event)
{
    if (!droppedHexFile(event->mimeData()).isEmpty() && ui->btnProcurarArq->isEnabled())
        event->acceptProposedAction();
}

void TFrmMek::dropEvent(QDropEvent* event)
{
    const QString path = droppedHexFile(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    // After the drop has ended: the file manager is not kept waiting for the load.
    QTimer::singleShot(0, this, [this, path] { openFile(path); });
}

// Fitted to its screen when first shown, once the window system has made the
// window and knows its frame.
void TFrmMek::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_placed && !event->spontaneous()) {
        m_placed = true;
        PlaceOnScreen(this);
    }
}

// The window always closes: settings that could not be kept are said, and
// where they went.
void TFrmMek::closeEvent(QCloseEvent* event)
{
    // Leaving in the middle of a transfer leaves the device with part of its
    // firmware: the operator is asked first, and the transfer is stopped.
    if (m_engine.busy()) {
        if (m_askBeforeStopping
            && !AskQuestionBox(this,
                               QStringLiteral("Uma atualização está em andamento. Se o programa for fechado agora, o "
                                              "equipamento fica com o firmware incompleto.\n\nInterromper a "
                                              "atualização e sair?"),
                               QStringLiteral("Interromper e sair"), QStringLiteral("Continuar a atualização"))) {
            event->ignore();
            return;
        }
        if (m_engine.busy())
            m_link.close();
    }
    const SettingsSaved saved = saveSettings();
    if (!saved.text.isEmpty())
        ShowErrorBox(this, saved.text);
    event->accept();
}

TFrmMek::SettingsSaved TFrmMek::saveSettings()
{
    const QString refused = QDir::toNativeSeparators(iniFile->fileName());
    try {
        SaveIniFile();
        return {true, QString()};
    } catch (const EIniFileError&) {
    }
    if (iniFile->fileName() != m_userSettingsFile) {
        std::unique_ptr<IniFile> refusing = std::exchange(iniFile, std::make_unique<SettingsFile>(m_userSettingsFile));
        try {
            SaveIniFile();
            const QString kept = QDir::toNativeSeparators(iniFile->fileName());
            m_about->setSettingsFile(kept);
            return {true, QStringLiteral("Não foi possível gravar as configurações em %1; elas foram gravadas em %2.")
                              .arg(refused, kept)};
        } catch (const EIniFileError&) {
            iniFile = std::move(refusing);   // the next save tries both again
        }
    }
    const QString user = QDir::toNativeSeparators(m_userSettingsFile);
    const QString where = refused == user ? refused : refused + QStringLiteral(" nem em ") + user;
    return {false, QStringLiteral("Não foi possível gravar as configurações em %1: as alterações valem só até o "
                                  "programa ser fechado.")
                       .arg(where)};
}

// ---------------------------------------------------------------- enabling rules

void TFrmMek::showLinkLamp(bool open)
{
    QPalette pal = ui->pnlStatusSerial->palette();
    pal.setColor(QPalette::Window, open ? QColor(0, 255, 0) : QColor(255, 0, 0));
    ui->pnlStatusSerial->setPalette(pal);
    ui->pnlStatusSerial->setAutoFillBackground(true);
}

void TFrmMek::Connected(bool open)
{
    showLinkLamp(open);
    enableAll({ui->btnProcurarArq, ui->seNumPainel, ui->seTimeout, ui->seDelay, ui->BtnEnviar},
              !open);
}

void TFrmMek::ConfigSerial(bool enable)
{
    enableAll({ui->lblPorta, ui->cmbPorta, ui->lblTaxa, ui->cmbTaxa, ui->lblRTS, ui->seRTS},
              enable);
}

void TFrmMek::ConfigTCP(bool enable)
{
    enableAll({ui->lblRemoteHost, ui->edtRemoteHost, ui->lblRemotePort, ui->edtRemotePort},
              enable);
}

void TFrmMek::rdoSerialClick()
{
    ConfigTCP(false);
    ConfigSerial(true);
    CommType = QStringLiteral("Serial");
    m_link.useSerial(true);
}

void TFrmMek::rdoTCPClick()
{
    ConfigSerial(false);
    ConfigTCP(true);
    CommType = QStringLiteral("TCP");
    m_link.useSerial(false);
}

void TFrmMek::cmbProtocoloChange()
{
    const bool bcc = ui->cmbProtocolo->currentIndex() == 0;
    enableAll({ui->lblGrupoOrig, ui->seGrupoOrig, ui->lblIdOrig, ui->seIdOrig, ui->lblGrupoDest,
               ui->seGrupoDest, ui->lblIdDest, ui->seIdDest, ui->lblClasseDest, ui->cmbClasse},
              !bcc);
    ui->lblId->setEnabled(bcc);
    ui->seNumPainel->setEnabled(bcc);
}

void TFrmMek::cmbPortaChange()
{
    ComPort.setPortName(selectedPort());
}

// The machine's ports, each shown with what the system calls it
// ("COM3 — USB Serial Port"); the item's data is the plain name, the one
// stored and opened.
void TFrmMek::fillPortBox()
{
    const QSignalBlocker block(ui->cmbPorta);
    ui->cmbPorta->clear();
    for (const QString& name : m_listPorts ? m_listPorts() : QStringList()) {
        const QString description = m_describePort ? m_describePort(name) : QString();
        ui->cmbPorta->addItem(description.isEmpty() ? name : name + QStringLiteral(" — ") + description, name);
    }
    ui->cmbPorta->setCurrentIndex(-1);
}

// A port the machine does not have (an adapter not plugged in) is shown, and
// chosen, as absent; opening it then says so. Nothing else is chosen instead.
void TFrmMek::selectPort(const QString& name)
{
    int index = ui->cmbPorta->findData(name, Qt::UserRole, Qt::MatchFixedString);
    if (index < 0 && !name.isEmpty()) {
        ui->cmbPorta->addItem(name + QStringLiteral(" — ausente"), name);
        index = ui->cmbPorta->count() - 1;
    }
    ui->cmbPorta->setCurrentIndex(index);
}

// An item added without a name of its own is its text.
QString TFrmMek::selectedPort() const
{
    const QVariant name = ui->cmbPorta->currentData();
    return name.isValid() ? name.toString() : ui->cmbPorta->currentText();
}

void TFrmMek::cmbTaxaChange()
{
    ComPort.setBaudrate(toInteger(ui->cmbTaxa->currentText()));
}

void TFrmMek::mnuSobreClick()
{
    m_about->exec();
}

// ---------------------------------------------------------------- opening a HEX file

void TFrmMek::mnuArqAbrirClick()
{
    if (ui->btnProcurarArq->isEnabled())
        btnProcurarArqClick();
}

void TFrmMek::btnProcurarArqClick()
{
    openHexFile([this] { return m_openDialog(this, HexDir, kHexFilter); });
}

void TFrmMek::openFile(const QString& path)
{
    guarded(this, [&] { openHexFile([&] { return path; }); });
}

// The file comes from the dialog of "...", the command line or a drop; from
// then on it is loaded the same way, and only when "..." could be used.
void TFrmMek::openHexFile(const std::function<QString()>& choose)
{
    // Opening, loading and sending never overlap: the table being rebuilt
    // must not be sent, nor rebuilt twice at once.
    if (m_loading || m_engine.busy() || !ui->btnProcurarArq->isEnabled())
        return;
    HexImage::CheckBlockSize(BlockSize);

    const QString chosen = choose();
    if (chosen.isEmpty())
        return;

    m_loading = true;
    m_findings.clear();
    ui->btnProcurarArq->setEnabled(false);
    ui->BtnEnviar->setEnabled(false);
    try {
        ui->Memo->Clear();
        HexLines.clear();

        HexDir = QDir::toNativeSeparators(QFileInfo(chosen).absolutePath());
        if (const SettingsSaved saved = saveSettings(); !saved.text.isEmpty())
            logAdd(saved.text);

        ui->edtNomeArq->setText(QDir::toNativeSeparators(chosen));
        const QString path = QDir::fromNativeSeparators(ui->edtNomeArq->text());
        LoadedFirmware loaded = LoadFirmware(
            path, BlockSize, HexLines, [this](const QString& line) { logAdd(line); }, letPaint,
            [this](const HexImage::HexText& read) {
                if (read.encoding() == HexImage::HexText::Encoding::Utf16)
                    throw VelumetError(QStringLiteral("O arquivo está em UTF-16: salve-o como texto ASCII"));
                if (read.encoding() == HexImage::HexText::Encoding::Utf8WithMark)
                    logAdd(QStringLiteral("Atenção: o arquivo começa com a marca de ordem de bytes UTF-8 (BOM), que foi ignorada"));
            });
        Image = std::move(loaded.image);
        ImageSize = Image.size();
        m_findings = std::move(loaded.findings);
        BlockCount = loaded.blockCount;
        Blocks = QVector<QByteArray>(BlockCount + 1);
        ui->edtBlocosCompletos->setText(QString::number(BlockCount));
        ui->ProgressBar->setVisible(true);
        startLoader();
    } catch (...) {
        loadEnded(false);
        throw;
    }
}

void TFrmMek::startLoader()
{
    m_loader = std::make_unique<TChargeBlocks>(Image, BlockSize, BlockCount);
    TChargeBlocks* loader = m_loader.get();
    connect(loader, &TChargeBlocks::logAdd, this, [this](const QString& t) { ui->Memo->AddLine(t); });
    connect(loader, &TChargeBlocks::logRemove, this, [this](const QString& t) { ui->Memo->RemoveLine(t); });
    connect(loader, &TChargeBlocks::progressRange, this, [this](int max) {
        ui->ProgressBar->setRange(0, max);
        ui->ProgressBar->setValue(0);
    });
    connect(loader, &TChargeBlocks::progressPosition, ui->ProgressBar, &QProgressBar::setValue);
    connect(loader, &TChargeBlocks::statusText, this, [this](const QString& t) { statusText(t); });
    connect(loader, &TChargeBlocks::progressHidden, this, [this] { ui->ProgressBar->setVisible(false); });
    connect(loader, &TChargeBlocks::blockReady, this, [this](int index, const QByteArray& block) {
        if (index >= 1 && index < Blocks.size())
            Blocks[index] = block;
    });
    // The end of the load is an event of its own, after the loader's call has
    // returned: what follows it (ending the loader, the findings' box) never
    // runs inside a call the loader waits on.
    connect(loader, &TChargeBlocks::loadSucceeded, this, [this] { loadEnded(true); }, Qt::QueuedConnection);
    connect(loader, &TChargeBlocks::loadFailed, this, [this] { loadEnded(false); }, Qt::QueuedConnection);
    loader->start();
}

void TFrmMek::loadEnded(bool ok)
{
    m_loader.reset();   // its thread has posted its last batch; this waits for it to return
    m_loading = false;
    const bool linkOpen = ComPort.Active() || ClientSocket.Active();
    ui->btnProcurarArq->setEnabled(!linkOpen);
    ui->BtnEnviar->setEnabled(ok && !linkOpen);
    // Taken before the box: while it is open, another file may be chosen.
    const QVector<HexIntegrity::Finding> findings = std::exchange(m_findings, {});
    if (ok)
        reportFindings(findings);
}

// A file the conversion let through although a device may not start what it
// makes: after the load's own lines, one log line per finding and one warning.
// "Enviar" stays available; the technician decides.
void TFrmMek::reportFindings(const QVector<HexIntegrity::Finding>& findings)
{
    if (findings.isEmpty())
        return;
    QString text = QStringLiteral("O arquivo %1 tem problemas:\n")
                       .arg(QFileInfo(QDir::fromNativeSeparators(ui->edtNomeArq->text())).fileName());
    for (const HexIntegrity::Finding& finding : findings) {
        const QString line = HexIntegrity::logLine(finding);
        logAdd(line);
        text += QStringLiteral("\n") + line;
    }
    text += QStringLiteral("\n\nO equipamento pode não iniciar este firmware.");
    ShowWarningBox(this, text);
}

// ---------------------------------------------------------------- transfer

void TFrmMek::BtnEnviarClick()
{
    if (m_loading || m_engine.busy() || !ui->BtnEnviar->isEnabled())
        return;
    m_engine.setBlocks(Blocks);
    m_engine.BtnEnviarClick();
}

TransferSettings TFrmMek::transferSettings() const
{
    TransferSettings s;
    s.protocol = frameFormatNamed(ui->cmbProtocolo->currentText());
    s.waitAnswer = ui->chkWaitReturn->isChecked();
    s.panel = ui->seNumPainel->readValue();
    s.srcGroup = ui->seGrupoOrig->readValue();
    s.srcId = ui->seIdOrig->readValue();
    s.classIndex = ui->cmbClasse->currentIndex();
    s.dstGroup = ui->seGrupoDest->readValue();
    s.dstId = ui->seIdDest->readValue();
    s.delayMs = ui->seDelay->readValue();
    s.timeoutMs = ui->seTimeout->readValue();
    return s;
}

void TFrmMek::logAdd(const QString& line) { ui->Memo->AddLine(line); }
void TFrmMek::logAppend(const QString& suffix) { ui->Memo->AppendToLastLine(suffix); }

void TFrmMek::progressStart(int maximum)
{
    ui->ProgressBar->setRange(0, maximum);
    ui->ProgressBar->setValue(0);
    ui->ProgressBar->setVisible(true);
}

void TFrmMek::progressPosition(int position) { ui->ProgressBar->setValue(position); }
void TFrmMek::progressHide() { ui->ProgressBar->setVisible(false); }

void TFrmMek::statusText(const QString& text)
{
    if (text.isEmpty())
        ui->StatusBar->clearMessage();
    else
        ui->StatusBar->showMessage(text);
}

// ---------------------------------------------------------------- links

// The engine opens the link; the window puts its values on the component in
// use first. A value that is no number ends the opening without a word.
void TFrmMek::prepareLink()
{
    if (m_link.serial()) {
        ComPort.setPortName(selectedPort());
        ComPort.setBaudrate(toInteger(ui->cmbTaxa->currentText()));
        return;
    }
    ClientSocket.setHost(ui->edtRemoteHost->text());
    const int port = toInteger(ui->edtRemotePort->text());
    if (port < 0 || port > 65535)
        throw EConvertError(QStringLiteral("'%1' is not a valid port").arg(port));
    ClientSocket.setPort(port);
    // The connect runs in the background; the link kind cannot change under it.
    ui->rdoSerial->setEnabled(false);
    ui->rdoTCP->setEnabled(false);
    statusText(QStringLiteral("Conectando a %1…").arg(tcpAddress()));
}

// The settings are saved once the link is open. When that fails the transfer
// does not start (the engine closes the link again).
bool TFrmMek::linkOpened()
{
    if (m_link.serial())
        ComPortActivate();
    else
        ClientSocketConnect();
    const SettingsSaved saved = saveSettings();
    if (!saved.text.isEmpty())
        logAdd(saved.text);
    if (saved.saved)
        warnOfLineMisfit();
    return saved.saved;
}

// A port that cannot be opened is said in an error box that names it, the
// reason and what to do.
void TFrmMek::linkNotOpened(const std::exception& error)
{
    if (const auto* linkError = dynamic_cast<const ELinkError*>(&error); linkError && m_link.serial())
        ShowErrorBox(this, linkError->text());
}

// A connection that cannot be made names the address tried, in the box and
// in the log.
void TFrmMek::linkNotConnected(const QString& message)
{
    logAdd(QStringLiteral("Não foi possível conectar a %1: %2").arg(tcpAddress(), connectFailure(message)));
    ShowErrorBox(this, QStringLiteral("Host não está acessível: ") + tcpAddress());
    ui->rdoSerial->setEnabled(true);
    ui->rdoTCP->setEnabled(true);
    statusText(QString());
    saveSettings();
}

// Paced blocks that leave faster than the serial line carries them queue up,
// and awaited answers that cannot come within the time-out all come late:
// the transfer still runs, and the log says which Timeout fits.
void TFrmMek::warnOfLineMisfit()
{
    if (const auto misfit = m_link.lineMisfit(transferSettings(), Blocks))
        logAdd(PacedLine::logLine(*misfit));
}

void TFrmMek::ComPortActivate()
{
    ui->rdoTCP->setEnabled(false);
    Connected(true);
    ConfigSerial(false);
}

void TFrmMek::ComPortDeactivate()
{
    ui->rdoTCP->setEnabled(true);
    Connected(false);
    ConfigSerial(true);
}

void TFrmMek::ComPortError()
{
    ShowErrorBox(this, QStringLiteral("Erro ao abrir a porta serial"));
}

void TFrmMek::ClientSocketConnect()
{
    Connected(true);
    ConfigTCP(false);
    ui->rdoSerial->setEnabled(false);
    ui->rdoTCP->setEnabled(true);
}

void TFrmMek::ClientSocketDisconnect()
{
    Connected(false);
    ConfigTCP(true);
    ui->rdoSerial->setEnabled(true);
}

// A connection lost under a transfer.
void TFrmMek::ClientSocketError()
{
    ShowErrorBox(this, QStringLiteral("Host não está acessível"));
}

QString TFrmMek::tcpAddress() const
{
    return ClientSocket.Host() + u':' + QString::number(ClientSocket.Port());
}

QString TFrmMek::connectFailure(const QString& message) const
{
    switch (ClientSocket.LastError()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("a conexão foi recusada (nenhum serviço atende nessa porta)");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("o endereço não foi encontrado");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("não houve resposta (confira o endereço, a porta e a rede)");
    default:
        return message;
    }
}
