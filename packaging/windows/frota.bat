@echo off
rem Atualiza todos os aparelhos de um local com velumet-fleet: primeiro o
rem plano (nada enviado), depois o envio. Uso: frota.bat [MANIFESTO.toml]
rem (sem argumento, o exemplo examples\fleet\site.toml). Sai com o codigo de
rem velumet-fleet: 0 todos atualizados ou ja em dia, 1 algum falhou,
rem 2 manifesto, firmware ou arquivo de estado recusados.
rem O exemplo fala com dois gateways simulados; para experimentar, antes:
rem   start velumet-devsim --tcp 127.0.0.1:2111 --panel 1-3
rem   start velumet-devsim --tcp 127.0.0.1:2112 --panel 1-3
setlocal
set MANIFESTO=examples\fleet\site.toml
if not "%~1"=="" set MANIFESTO=%~f1
cd /d "%~dp0.."

velumet-fleet.exe --dry-run "%MANIFESTO%"
if errorlevel 1 goto fim
velumet-fleet.exe --report frota.json "%MANIFESTO%"
:fim
set RESULTADO=%ERRORLEVEL%
echo velumet-fleet terminou com %RESULTADO%; relatorio em frota.json
pause
exit /b %RESULTADO%
