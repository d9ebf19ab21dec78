/*
 * Builds a braced script block that posts synchronously, since open's third argument is false;
 * expression lands outside the quotes, so the page evaluates it when the script runs.
 */
#include "client/shell/ClientAlertScript.h"

#include "common/TextConvert.h"

std::wstring BuildClientAlertScript(const std::wstring& prefix, const std::wstring& expression) {
  return L"{ xmlhttp=new XMLHttpRequest(); xmlhttp.open(\"POST\",\"/client_alert_bridge.htm\","
         L"false); xmlhttp.send('ClientAlert:" +
         prefix + L"' + " + expression + L"); }";
}

std::string BuildClientAlertScriptUtf8(const std::string& prefix, const std::string& expression) {
  return TextToUtf8(BuildClientAlertScript(Utf8ToText(prefix), Utf8ToText(expression)));
}
