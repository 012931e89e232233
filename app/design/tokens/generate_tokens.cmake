# Turns tokens.list into two headers: the C++ constants and the QObject groups QML
# reads. Run as: cmake -DLIST=<tokens.list> -DVALUES=<header> -DOBJECTS=<header> -P this
cmake_minimum_required(VERSION 3.25)

file(STRINGS "${LIST}" lines)
set(values "")
set(palette_props "")
set(palette_getters "")
set(top_props "")
set(top_getters "")
set(motion_props "")
set(motion_members "")
set(motion_inits "")
set(groups "")

macro(append_group_value group name number)
  if(NOT DEFINED group_${group})
    set(group_${group} "")
    list(APPEND groups ${group})
  endif()
  string(APPEND group_${group}_values "inline constexpr double ${name} = ${number};\n")
  string(APPEND group_${group}_props "    Q_PROPERTY(qreal ${name} READ ${name} CONSTANT)\n")
  string(APPEND group_${group}_getters "    qreal ${name}() const { return qlm::${group}::${name}; }\n")
endmacro()

foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" f "${line}")
  list(GET f 0 kind)
  list(GET f 1 name)
  if(kind STREQUAL "colour")
    list(GET f 2 light)
    list(GET f 3 dark)
    list(LENGTH f n)
    set(notify "NOTIFY paletteChanged")
    if(n GREATER 4)
      set(notify "CONSTANT")
    endif()
    string(APPEND values "inline constexpr DynamicColour ${name}{0x${light}, 0x${dark}};\n")
    string(APPEND palette_props "    Q_PROPERTY(QColor ${name} READ ${name} CONSTANT)\n")
    string(APPEND palette_getters "    QColor ${name}() const { return qlm::resolve(qlm::${name}, m_scheme); }\n")
    string(APPEND top_props "    Q_PROPERTY(QColor ${name} READ ${name} ${notify})\n")
    string(APPEND top_getters "    QColor ${name}() const { return palette()->${name}(); }\n")
  elseif(kind STREQUAL "motion")
    list(GET f 2 curve)
    if(curve STREQUAL "spring")
      list(GET f 3 response)
      list(GET f 4 damping)
      list(GET f 5 delay)
      set(motion "Motion::Kind::Spring, ${response}, ${damping}, ${delay}")
    elseif(curve STREQUAL "easeOut")
      list(GET f 3 duration)
      list(GET f 4 delay)
      set(motion "Motion::Kind::EaseOut, ${duration}, 0, ${delay}")
    else()
      message(FATAL_ERROR "tokens: motion ${name}: unknown curve ${curve}")
    endif()
    string(APPEND motion_values "inline constexpr Motion ${name}{${motion}};\n")
    string(APPEND motion_props "    Q_PROPERTY(QlmAnimation *${name} MEMBER m_${name} CONSTANT)\n")
    string(APPEND motion_members "    QlmAnimation *m_${name} = new QlmAnimation(qlm::motion::${name}, this);\n")
  else()
    list(GET f 2 number)
    append_group_value(${kind} ${name} ${number})
  endif()
endforeach()

set(banner "// Generated from app/design/tokens/tokens.list: edit the list, not this file.\n")

set(out "${banner}#pragma once\n\n// Included by qlm_tokens.h after the types it needs.\n\nnamespace quietlume::qlm {\n\n${values}\nnamespace motion {\n${motion_values}} // namespace motion\n")
foreach(group IN LISTS groups)
  string(APPEND out "\nnamespace ${group} {\n${group_${group}_values}} // namespace ${group}\n")
endforeach()
string(APPEND out "\n} // namespace quietlume::qlm\n")
file(CONFIGURE OUTPUT "${VALUES}" CONTENT "${out}" @ONLY)

set(out "${banner}#pragma once

#include \"qlm_animation.h\"
#include \"qlm_tokens.h\"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace quietlume {

// The colours of one appearance: Qlm.light, Qlm.dark and Qlm.palette.
class QlmPalette : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
${palette_props}
public:
    QlmPalette(qlm::Scheme scheme, QObject *parent) : QObject(parent), m_scheme(scheme) {}
${palette_getters}
private:
    qlm::Scheme m_scheme;
};

// The colours of the appearance in effect, as Qlm's own properties (Qlm.ink).
class QlmColours : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
${top_props}
public:
    using QObject::QObject;
    virtual QlmPalette *palette() const = 0;
${top_getters}
signals:
    void paletteChanged();
};

// Qlm.motion.<name>: one QlmAnimation per motion token.
class QlmMotions : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
${motion_props}
public:
    using QObject::QObject;

private:
${motion_members}};
")
foreach(group IN LISTS groups)
  string(SUBSTRING "${group}" 0 1 first)
  string(TOUPPER "${first}" first)
  string(SUBSTRING "${group}" 1 -1 rest)
  string(APPEND out "
class Qlm${first}${rest} : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
${group_${group}_props}
public:
    using QObject::QObject;
${group_${group}_getters}};
")
endforeach()
string(APPEND out "\n} // namespace quietlume\n")
file(CONFIGURE OUTPUT "${OBJECTS}" CONTENT "${out}" @ONLY)
