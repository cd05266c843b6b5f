#!/usr/bin/env bash
# Generates a locale whose decimal point is ',' (de_DE.UTF-8): the number and date tests run
# under it to prove that no conversion depends on the process locale.
set -euo pipefail
if locale -a 2>/dev/null | grep -qiE '^de_DE\.utf-?8$'; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ -f /etc/locale.gen ] && command -v locale-gen >/dev/null; then
  $SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
else
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
