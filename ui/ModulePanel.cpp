/*
 * Stores the two references; refresh() does nothing until a panel overrides it.
 */
#include "ui/ModulePanel.h"

ModulePanel::ModulePanel(GlimmerhainProcessor& p, ui::AnalyzerData& a) : processor(p), analyzer(a) {}

ModulePanel::~ModulePanel() = default;

void ModulePanel::refresh() {}
