#pragma once

// The loopback methods by name: the plug-in answers them and glimmerhain-bridge forwards its
// tools to them, so both deliverables spell them from here.

namespace bridge::method
{
inline constexpr const char* info = "info";
inline constexpr const char* analyse = "analyse";
inline constexpr const char* settings = "einstellungen";
inline constexpr const char* change = "aendern";
inline constexpr const char* proposals = "vorschlag";
inline constexpr const char* startAssistant = "assistent_starten";
inline constexpr const char* assistantStatus = "assistent_status";
inline constexpr const char* saveSnapshot = "schnappschuss_speichern";
inline constexpr const char* loadSnapshot = "schnappschuss_laden";
inline constexpr const char* loadReference = "referenz_laden";
inline constexpr const char* resetMeasurement = "messung_zuruecksetzen";
} // namespace bridge::method
