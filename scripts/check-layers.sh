#!/usr/bin/env bash
# Checks the include rules of the layers (HACKING.md): which layer's headers each file of src/
# may include, and that the core layers include no Qt Gui, Widgets, PrintSupport or Charts
# header. The layers come from the layer map the configure step writes from the folders'
# CMakeLists.txt (BUILD_DIR/ms42k-layers.txt: "FOLDER KIND USED-LAYERS..." per line); each
# folder of src/ is one layer. Prints every violation as FILE:LINE: reason and exits 1 when
# there is one.
#   scripts/check-layers.sh [BUILD_DIR [SRC_DIR]]   (default: build and src of this checkout)
set -euo pipefail
here="$(dirname "$0")/.."
build=${1:-"$here/build"}
src=${2:-"$here/src"}
src=${src%/}
map="$build/ms42k-layers.txt"
if [ ! -r "$map" ]; then
  echo "check-layers: no layer map at $map (configure first: cmake -S . -B ${build#"$here/"})"
  exit 2
fi

declare -A kind_of uses_of
while read -r folder kind uses; do
  [ -n "$folder" ] || continue
  kind_of[$folder]=$kind
  uses_of[$folder]="$folder $uses"
done <"$map"

# The layer of a file of src/: its folder; the program's entry (src/main.cpp) sits above all.
layer_of() {
  case "$1" in
    */*) echo "${1%%/*}" ;;
    *) echo program ;;
  esac
}
kind_of[program]=gui
uses_of[program]="${!kind_of[*]}"

# The Qt headers of the modules a core layer must not use: from the installed Qt when it can
# be found, otherwise by name.
qt_headers=$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null ||
             pkg-config --variable=includedir Qt6Core 2>/dev/null || true)
gui_names=""
for m in QtGui QtWidgets QtPrintSupport QtCharts QtOpenGL QtOpenGLWidgets; do
  [ -n "$qt_headers" ] && [ -d "$qt_headers/$m" ] && gui_names+=" $(ls "$qt_headers/$m" | tr '\n' ' ')"
done
is_gui_header() {
  local h=$1
  case "$h" in QtGui/* | QtWidgets/* | QtPrintSupport/* | QtCharts/*) return 0 ;; esac
  if [ -n "$gui_names" ]; then
    case " $gui_names " in *" $h "*) return 0 ;; esac
    return 1
  fi
  case "$h" in
    QWidget | QFrame | QPainter* | QImage | QPixmap | QFont* | QColor | QBrush | QPen | \
    QApplication | QGuiApplication | QScreen | QDialog | QPrint* | QPdfWriter | QChart* | QPaint*) return 0 ;;
  esac
  return 1
}

bad=0
while IFS= read -r file; do
  rel=${file#"$src"/}
  layer=$(layer_of "$rel")
  if [ -z "${kind_of[$layer]:-}" ]; then
    echo "$file: in no layer (src/$layer has no ms42k_layer() in its CMakeLists.txt)"
    bad=1
    continue
  fi
  ok=" ${uses_of[$layer]} "
  while IFS=: read -r line text; do
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      inc=${BASH_REMATCH[1]}
      [ -e "$src/$inc" ] || continue  # a header next to the file or outside src/
      target=$(layer_of "$inc")
      if [[ $ok != *" $target "* ]]; then
        echo "$file:$line: $layer includes $inc of $target"
        bad=1
      fi
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      inc=${BASH_REMATCH[1]}
      if [ "${kind_of[$layer]}" != gui ] && is_gui_header "$inc"; then
        echo "$file:$line: $layer is a core layer and includes <$inc> (Qt Gui/Widgets)"
        bad=1
      fi
    fi
  done < <(grep -n '#[[:space:]]*include' "$file" || true)
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

if [ "$bad" -ne 0 ]; then
  echo "check-layers: include rules broken (see HACKING.md)"
  exit 1
fi
echo "check-layers: include rules hold"
