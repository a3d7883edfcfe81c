/*
 * Builds a dark QPalette by hand: a near-black window, a slightly lighter base for fields and
 * buttons, light grey text, blue highlight and links, and grey text for disabled widgets.
 */
#include "kit/tema.h"

namespace velquin::views {

QPalette paleta_oscura() {
  QPalette p;
  const QColor fondo(0x12, 0x14, 0x18);
  const QColor base(0x1a, 0x1d, 0x23);
  const QColor texto(0xe6, 0xe6, 0xe6);
  const QColor tenue(0x9e, 0x9e, 0x9e);
  p.setColor(QPalette::Window, fondo);
  p.setColor(QPalette::WindowText, texto);
  p.setColor(QPalette::Base, base);
  // AlternateBase takes the window colour, so alternating rows switch between base and fondo.
  p.setColor(QPalette::AlternateBase, fondo);
  p.setColor(QPalette::Text, texto);
  p.setColor(QPalette::PlaceholderText, tenue);
  p.setColor(QPalette::Button, base);
  p.setColor(QPalette::ButtonText, texto);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::ToolTipBase, QColor(0x2a, 0x2e, 0x36));
  p.setColor(QPalette::ToolTipText, texto);
  p.setColor(QPalette::Highlight, QColor(0x3b, 0x82, 0xf6));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(0x3b, 0x82, 0xf6));
  p.setColor(QPalette::Light, QColor(0x3a, 0x3e, 0x46));
  p.setColor(QPalette::Midlight, QColor(0x2a, 0x2e, 0x36));
  p.setColor(QPalette::Mid, QColor(0x22, 0x25, 0x2c));
  p.setColor(QPalette::Dark, QColor(0x0a, 0x0b, 0x0d));
  p.setColor(QPalette::Shadow, Qt::black);
  // setColor without a group sets every group, so the disabled text greys must come after those
  // calls or they would be overwritten; other roles keep their active colours when disabled.
  for (auto rol : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, rol, QColor(0x6e, 0x6e, 0x6e));
  }
  return p;
}

}  // namespace velquin::views
