#pragma once

// Files compiled into the plug-in, found by name. Every lookup is constant-time data access: no allocation, no
// lock, safe on any thread. A name that is not in the table gives nullptr and a size of 0.

// Main table, by identifier ("hotelbathroom_wav").
const char* findEmbeddedResource(const char* identifier, int& size);

// Notices table, by identifier ("THIRDPARTYNOTICES_txt").
const char* findNoticesResource(const char* identifier, int& size);

// Main table, by exact, case-sensitive file name ("hotel-bathroom.wav").
const char* findEmbeddedFile(const char* fileName, int& size);

// Notices table, by exact file name ("THIRD-PARTY-NOTICES.txt").
const char* findNoticesFile(const char* fileName, int& size);
