// The mail service's labels attribute in libetpan: a fetch extension,
// registered once per process, whose parser reads the attribute
// (letro_labels_parser.h) into a fetch item of the extension kind
// (MAILIMAP_MSG_ATT_ITEM_EXTENSION) whose extension data holds, as its data,
// a libetpan list of the label strings (each malloc'ed, flags with their
// backslash).
#pragma once

struct mailimap_extension_api;
struct mailimap_fetch_att;

// Registers the parser with libetpan the first time it is called.
void RegisterLetroLabelsExtension();
// The extension's descriptor (to recognise its data in fetch results).
mailimap_extension_api* LetroLabelsExtension();
// A new fetch attribute asking for the labels (registers the parser
// first); null when out of memory. Freed with the fetch type it joins.
mailimap_fetch_att* NewLetroLabelsFetchAtt();
