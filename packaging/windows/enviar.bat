@echo off
rem Envia um firmware a um aparelho com velumet-cli. Ajuste as linhas "set"
rem (PORTA para uma porta COM, senao GATEWAY para um gateway TCP) e rode num
rem prompt de comando ou com dois cliques; um arquivo HEX dado (ou solto sobre
rem este arquivo) substitui FIRMWARE. Sai com o codigo de velumet-cli:
rem 0 sucesso, 1 falha no enlace ou no envio, 2 argumentos ou arquivo recusados.
setlocal
set FIRMWARE=examples\demo.hex
if not "%~1"=="" set FIRMWARE=%~f1
cd /d "%~dp0.."
set GATEWAY=127.0.0.1:2101
set PORTA=
set BAUD=19200
set PAINEL=1

if defined PORTA (
  velumet-cli.exe --serial %PORTA% --baud %BAUD% --panel %PAINEL% --wait-answer --report envio.json "%FIRMWARE%"
) else (
  velumet-cli.exe --tcp %GATEWAY% --panel %PAINEL% --wait-answer --report envio.json "%FIRMWARE%"
)
set RESULTADO=%ERRORLEVEL%
echo velumet-cli terminou com %RESULTADO% (0 = sucesso); relatorio em envio.json
pause
exit /b %RESULTADO%
