#pragma once
// The log lines of a transfer as the technician reads them, for the tests
// that look for them: the start frame, a silent panel, the end of a transfer
// and the serial port's error box.

#include <QString>

namespace LogLines {

inline const QString StartLine = QStringLiteral("Enviando o frame de inicialização...");
inline const QString Silence = QStringLiteral(" - Não houve reposta do painel");   // after the frame's line
inline const QString Success = QStringLiteral("Dados transmitidos com sucesso");
inline const QString Abort = QStringLiteral("Erro ao transmitir os dados");
inline const QString SerialBox = QStringLiteral("Erro ao abrir a porta serial");

} // namespace LogLines
