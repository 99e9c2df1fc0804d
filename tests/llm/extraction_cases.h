#pragma once

void addFormatsRows();
void addLogLinesRows();
void addBalancedJsonRows();
void addObjectNotationRows();
