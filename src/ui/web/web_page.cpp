// The console's single page: no framework and nothing fetched from
// elsewhere, so that it works without internet. The token comes in the
// address's fragment (never sent to the server by the browser), is kept for
// the tab, and goes with every request in a header.
#include "ui/web/web_console.h"

// Returns the whole console as one static string that holds the markup, the style and the script.
// At load the script takes a hex token from the address fragment, keeps it in sessionStorage and
// removes the fragment from the address bar. Every request sends the token in a header, and a 401
// answer reopens the token dialog. Once a token is known, start() loads the state and then the log
// from sequence 0. It then hands over to live(), which reads /api/events as a stream of blocks
// separated by a blank line, each with "event:" and "data:" lines. A "log" block feeds takeLog, a
// "state" block feeds draw.
const char* hx_web_page() {
  // When the stream ends or fails, live() polls the log and the state once and retries after 1.5
  // s. The `started` flag keeps a second token entry from opening a second stream. put() caches
  // each section's HTML, and any error answer empties that cache so the next state redraws
  // everything. Inputs in the settings cards are not redrawn while one of them has focus. The
  // script keeps 5000 log lines and shows at most 1500 rows. It stays at the bottom only if the
  // view was within 4 px of it. Dragging the first of [A,B,C] onto the third sends [B,C,A].
  return R"HTML(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>Tolvex框架 · 网页控制台</title>
<style>
:root{--bg:#eef2f7;--card:#fff;--soft:#eaf1fd;--text:#1f2937;--muted:#6b7280;--accent:#3b82f6;--line:#e5e7eb;--danger:#ef4444}
*{box-sizing:border-box}body{margin:0;font:14px "Microsoft YaHei","PingFang SC","WenQuanYi Micro Hei","Noto Sans CJK SC",sans-serif;background:var(--bg);color:var(--text)}
header{display:flex;align-items:center;gap:14px;background:var(--card);padding:10px 20px;border-bottom:1px solid var(--line)}
.logo{width:30px;height:30px;border-radius:10px;background:var(--accent);color:#fff;font-weight:700;display:grid;place-items:center}
nav{margin-left:40px}nav button{border:0;background:none;font-size:15px;padding:8px 16px;color:var(--muted);cursor:pointer;border-bottom:3px solid transparent}
nav button.on{color:var(--accent);font-weight:700;border-color:var(--accent)}
#status{margin-left:auto;color:var(--muted);font-size:12px}#live{font-size:12px;color:var(--muted)}
main{padding:14px 20px}section{display:none}section.on{display:block}
.card{background:var(--card);border:1px solid var(--line);border-radius:14px;padding:12px 16px;margin-bottom:10px}
.bar{display:flex;gap:8px;align-items:center;margin-bottom:10px;flex-wrap:wrap}
.chip{border:1px solid var(--line);background:var(--card);border-radius:14px;padding:4px 14px;cursor:pointer;color:var(--muted)}
.chip.on{background:var(--accent);border-color:var(--accent);color:#fff}
input[type=text],input[type=number],input[type=password]{border:1px solid var(--line);background:var(--soft);border-radius:9px;padding:5px 10px;font:inherit}
#lines{height:calc(100vh - 200px);overflow:auto;font:12px/1.7 Consolas,"WenQuanYi Micro Hei Mono",monospace;padding:8px 12px}
#lines div{cursor:pointer;white-space:pre-wrap;word-break:break-all}#lines div:hover{background:var(--soft)}
.k7{color:var(--danger)}.k1{color:#7c3aed}.k5{color:#0f766e}.src{color:var(--accent)}.time{color:var(--muted)}
table{border-collapse:collapse;width:100%}th,td{text-align:left;padding:7px 8px;border-bottom:1px solid var(--line);white-space:nowrap}
th{color:var(--muted);font-weight:400}
.b{display:inline-block;border:1px solid var(--line);background:var(--soft);border-radius:9px;padding:4px 12px;cursor:pointer;font:inherit;color:var(--text)}
.b.p{background:var(--accent);color:#fff;border-color:var(--accent)}.b.d{color:var(--danger)}
.plug{display:flex;align-items:center;gap:12px;cursor:grab}.plug.drag{opacity:.5}.plug.over{border-color:var(--accent)}
.pos{width:32px;height:32px;border-radius:50%;background:var(--soft);color:var(--accent);display:grid;place-items:center;font-weight:700}
.grow{flex:1}.muted{color:var(--muted);font-size:12px}.badge{background:var(--soft);border-radius:10px;padding:2px 8px;font-size:12px;color:var(--muted)}
.dash{display:grid;grid-template-columns:repeat(4,1fr);gap:12px;margin-bottom:10px}.dash .card{margin:0}.dash b{font-size:22px;display:block}
#lines .sep{display:flex;align-items:center;gap:10px;color:var(--muted);cursor:default;font-weight:700}#lines .sep:after{content:'';flex:1;border-top:1px solid var(--line)}#lines .sep:hover{background:none}
.on-text{color:var(--accent);font-weight:700}.risk-text{color:var(--danger);font-weight:700}
.cols{display:grid;grid-template-columns:1fr 1fr;gap:12px}.sw{display:flex;justify-content:space-between;align-items:center;padding:6px 0}
.field{display:flex;justify-content:space-between;align-items:center;padding:6px 0;gap:12px}
#err{color:var(--danger);min-height:18px}
dialog{border:1px solid var(--line);border-radius:14px;padding:18px 20px;min-width:360px}dialog::backdrop{background:#0003}
dialog pre{white-space:pre-wrap;word-break:break-all;max-width:640px;max-height:60vh;overflow:auto;font:13px/1.6 inherit}
</style></head><body>
<header><div class="logo">T</div><b>Tolvex框架</b><span class="badge">8.0</span><span id="live"></span>
<nav><button data-p="log" class="on">日志</button><button data-p="acc">账号</button><button data-p="app">应用</button><button data-p="set">设置</button></nav>
<span id="status"></span></header>
<main><div id="err"></div><div class="dash" id="dash"></div>
<section id="log" class="on"><div class="bar" id="chips"></div><div class="bar"><input type="text" id="find" placeholder="搜索日志…" maxlength="63">
<span class="muted" id="hint"></span><span class="grow"></span><button class="b d" id="clearlog">清空日志</button></div><div class="card" id="lines"></div></section>
<section id="acc"><div class="bar"><button class="b p" id="addacc">添加账号</button><button class="b" id="rescan">刷新</button></div><div class="card"><table><thead id="acch"></thead><tbody id="accb"></tbody></table></div></section>
<section id="app"><div class="bar"><span class="muted grow">按住卡片拖动可调整处理优先级</span><label class="b p">导入插件<input type="file" id="importfile" accept=".dll,.so" hidden></label>
<input type="file" id="updatefile" accept=".dll,.so" hidden></div><div id="plugs"></div></section>
<section id="set"><div class="cols"><div><div class="card" id="fields"></div><div class="card" id="nums"></div>
<div class="card"><b>维护</b><div class="bar" style="margin-top:8px"><button class="b" id="updcheck">检查更新</button><button class="b" id="logfiles">日志文件</button>
<button class="b" id="metrics">运行指标</button><span class="grow"></span><button class="b" id="restart">重启框架</button><button class="b d" id="stop">关闭框架</button></div>
<div class="muted" id="opresult"></div></div></div><div class="card" id="sws"></div></div></section>
</main>
<dialog id="detail"><pre id="detailtext"></pre><div class="bar"><span class="grow"></span><button class="b" id="copy">复制</button>
<form method="dialog"><button class="b">关闭</button></form></div></dialog>
<dialog id="tokdlg"><h3>请输入令牌</h3><div class="muted">令牌在主机启动时打印的地址里（#token= 之后），也在设置文件 [网页控制台] 的 令牌= 一行。只保存在这个标签页里。</div>
<div class="field">令牌<input type="password" id="tokin" autocomplete="off"></div><div id="tokerr" style="color:var(--danger)"></div>
<div class="bar"><span class="grow"></span><button class="b p" id="tokok">确定</button></div></dialog>
<dialog id="iddlg"><h3 id="idtitle">添加账号</h3>
<div class="field">QQ号<input type="text" id="idqq"></div><div class="field">监听IP<input type="text" id="idip"></div>
<div class="field">端口<input type="number" id="idport"></div><div class="field">Token<input type="text" id="idkey"></div>
<div id="iderr" style="color:var(--danger)"></div><div class="bar"><span class="grow"></span><button class="b" id="idcancel">取消</button><button class="b p" id="idok">确定</button></div></dialog>
<script>
const h=location.hash.match(/token=([0-9a-f]+)/);if(h){sessionStorage.setItem('tok',h[1]);history.replaceState(null,'',location.pathname)}
let tok=sessionStorage.getItem('tok')||'';
function askToken(why){$('tokerr').textContent=why||'';$('tokin').value='';if(!$('tokdlg').open)$('tokdlg').showModal()}
const $=id=>document.getElementById(id);
const stateClass=a=>a.risk?'risk-text':a.online?'on-text':'';
const esc=s=>String(s).replace(/[&<>"]/g,c=>({'&':'&amp;','<':'&lt;','>':'&gt;','"':'&quot;'}[c]));
let S=null,names=[],editing='',updating='',chips=[],chip=0,lines=[],next=0;
async function api(path,body,raw){
  const o={method:body!==undefined?'POST':'GET',headers:{'X-Tolvex-Token':tok}};
  if(body!==undefined){o.body=raw?body:JSON.stringify(body);o.headers['Content-Type']=raw?'application/octet-stream':'application/json'}
  const r=await fetch(path,o);const j=await r.json().catch(()=>({error:'HTTP '+r.status}));
  if(r.status==401){askToken(tok?'令牌不对，请重新输入':'');return null}
  $('err').textContent=r.ok?'':(j.error||('HTTP '+r.status));if(!r.ok)for(const k in last)delete last[k];if(r.ok&&j.plugins)draw(j);return r.ok?j:null}
document.querySelectorAll('nav button').forEach(b=>b.onclick=()=>{
  document.querySelectorAll('nav button,section').forEach(e=>e.classList.remove('on'));b.classList.add('on');$(b.dataset.p).classList.add('on');
  $('dash').style.display=b.dataset.p=='set'?'none':''});
// Sections of the page are redrawn only when what they show changed, and account rows are
// patched in place: counters tick every second, and a button replaced under
// the pointer would lose the click.
const last={};
function put(id,html){if(last[id]!==html){last[id]=html;$(id).innerHTML=html}}
function accRow(tr,a){
  const cells=a.cells.map((c,i)=>'<td'+(i==2?' class="'+stateClass(a)+'"':'')+'>'+esc(c)+'</td>').join('');
  const act=a.online?'logout':'login';
  const btns='<td><button class="b'+(a.online?'':' p')+'" data-acc="'+esc(a.id)+'" data-act="'+act+'">'+(a.online?'登出':'登录')+'</button> '+
    '<button class="b" data-edit="'+esc(a.id)+'">修改</button> <button class="b" data-export="'+esc(a.id)+'">导出配置</button> '+
    '<button class="b d" data-acc="'+esc(a.id)+'" data-act="delete">删除</button></td>';
  if(tr.dataset.btns!==btns){tr.innerHTML=cells+btns;tr.dataset.btns=btns;return}
  a.cells.forEach((c,i)=>{const td=tr.children[i];if(td.textContent!==c)td.textContent=c;td.className=i==2?stateClass(a):''})}
function draw(s){S=s;
  $('status').textContent=s.status;document.title=s.title;
  put('dash',s.dashboard.map(c=>'<div class="card"><span class="muted">'+esc(c.caption)+'</span><b>'+esc(c.value)+'</b><span class="muted">'+esc(c.second)+'</span></div>').join(''));
  put('acch','<tr>'+s.accountColumns.map(c=>'<th>'+esc(c)+'</th>').join('')+'<th></th></tr>');
  const body=$('accb'),ids=s.accounts.map(a=>a.id);
  [...body.children].forEach(tr=>{if(!ids.includes(tr.dataset.row))tr.remove()});
  s.accounts.forEach((a,i)=>{let tr=body.querySelector('tr[data-row="'+CSS.escape(a.id)+'"]');
    if(!tr){tr=document.createElement('tr');tr.dataset.row=a.id}
    if(body.children[i]!==tr)body.insertBefore(tr,body.children[i]||null);accRow(tr,a)});
  names=s.plugins.map(p=>p.name);
  put('plugs',s.plugins.map((p,i)=>'<div class="card plug" draggable="true" data-i="'+i+'" data-name="'+esc(p.name)+'"><div class="pos">'+(i+1)+
    '</div><div class="grow"><b>'+esc(p.name)+'</b><div class="muted">'+esc(p.second)+'</div><div class="muted">'+esc(p.describe)+'</div>'+
    (p.panel?'<div class="muted">设置面板是主机桌面上的窗口，请在主机上打开</div>':'')+'</div><span class="badge">'+esc(p.badge)+
    '</span><span class="'+(p.enabled?'on-text':'muted')+'">'+esc(p.status)+'</span><button class="b'+(p.enabled?'':' p')+'" data-plug="'+esc(p.name)+'" data-act="'+
    (p.enabled?'disable':'enable')+'">'+(p.enabled?'禁用':'启用')+'</button><button class="b" data-upd="'+esc(p.name)+'">更新插件文件</button>'+
    '<button class="b" data-plug="'+esc(p.name)+'" data-act="clear">清空插件数据</button><button class="b d" data-plug="'+esc(p.name)+'" data-act="uninstall">卸载</button></div>').join(''));
  const f=s.fields,fl=['logCap','reversePort','token','threads'];
  if(!$('fields').contains(document.activeElement))put('fields','<b>通信与运行</b>'+fl.map(k=>'<div class="field">'+esc(s.fieldLabels[k])+'<input type="text" data-field="'+k+'" value="'+esc(f[k])+'"></div>').join(''));
  if(!$('nums').contains(document.activeElement))put('nums','<b>日志文件与发送限速</b>'+s.numbers.map(n=>'<div class="field">'+esc(n.text)+'<input type="text" inputmode="numeric" data-num="'+esc(n.label)+'" value="'+esc(n.value)+'"></div>').join(''));
  put('sws','<b>开关</b>'+s.switches.map(w=>'<label class="sw">'+esc(w.text)+'<input type="checkbox" data-sw="'+esc(w.label)+'"'+(w.on?' checked':'')+'></label>').join(''))}
let lastMinute='';
function lineHtml(l){const m=l.time.slice(0,16),sep=m!=lastMinute?'<div class="sep">'+esc(l.time.slice(11,16))+'</div>':'';lastMinute=m;
  return sep+'<div class="k'+l.kind+'" data-seq="'+l.seq+'"><span class="time">'+esc(l.time.slice(11))+'</span> <span class="src">['+esc(l.source)+']</span> '+esc(l.tag)+' '+esc(l.text)+'</div>'}
function passes(l){const q=$('find').value;return (!chips.length||chips[chip].kinds.includes(l.kind))&&(!q||l.source.includes(q)||l.tag.includes(q)||l.text.includes(q))}
function redrawLines(){const box=$('lines');const shown=lines.filter(passes);lastMinute='';box.innerHTML=shown.slice(-1500).map(lineHtml).join('');box.scrollTop=box.scrollHeight;
  $('hint').textContent=$('find').value?'（边打边筛）命中 '+shown.length+' 条 · 点一行看全文':'共 '+lines.length+' 条 · 点一行看全文'}
function takeLog(j){if(!j||!j.lines)return;if(!chips.length&&j.chips){chips=j.chips;$('chips').innerHTML=chips.map((c,i)=>'<button class="chip'+(i==chip?' on':'')+'" data-chip="'+i+'">'+esc(c.name)+'</button>').join('')}
  const box=$('lines'),end=box.scrollTop+box.clientHeight>=box.scrollHeight-4;
  for(const l of j.lines){lines.push(l);if(passes(l))box.insertAdjacentHTML('beforeend',lineHtml(l))}
  if(lines.length>5000)lines.splice(0,lines.length-5000);while(box.childElementCount>1500)box.firstChild.remove();
  if(end)box.scrollTop=box.scrollHeight;next=j.next;
  $('hint').textContent=$('find').value?'（边打边筛）命中 '+lines.filter(passes).length+' 条 · 点一行看全文':'共 '+lines.length+' 条 · 点一行看全文'}
$('find').oninput=redrawLines;
$('clearlog').onclick=async()=>{if(!confirm('清空框架保存的全部日志（日志文件不受影响）？'))return;if(await api('/api/log/clear',{})){lines=[];redrawLines()}};
$('rescan').onclick=()=>api('/api/accounts/refresh',{});
// Downloads go through fetch: the token is a header, never part of an address.
async function download(path,name){const r=await fetch(path,{headers:{'X-Tolvex-Token':tok}});
  if(!r.ok){const j=await r.json().catch(()=>({}));$('err').textContent=j.error||('HTTP '+r.status);return}
  const a=document.createElement('a');a.href=URL.createObjectURL(await r.blob());a.download=name;a.click();setTimeout(()=>URL.revokeObjectURL(a.href),1000)}
function showText(text){$('detailtext').textContent=text;$('detail').showModal()}
async function copyText(text){try{await navigator.clipboard.writeText(text)}catch(e){const t=document.createElement('textarea');t.value=text;document.body.appendChild(t);t.select();document.execCommand('copy');t.remove()}}
$('copy').onclick=()=>copyText($('detailtext').textContent);
$('updcheck').onclick=async()=>{$('opresult').textContent='正在检查更新…';const j=await api('/api/update/check',{});$('opresult').textContent=j?j.summary+(j.lines.length?'：'+j.lines.join('；'):''):''};
$('logfiles').onclick=async()=>{const j=await api('/api/logfiles');if(!j)return;
  $('opresult').innerHTML='日志文件目录：'+esc(j.dir)+'<br>'+(j.files.length?j.files.map(f=>'<a href="#" data-logfile="'+esc(f.name)+'">'+esc(f.name)+'</a>（'+Math.ceil(f.size/1024)+' KiB）').join('　'):'还没有日志文件')};
$('metrics').onclick=async()=>{const r=await fetch('/metrics',{headers:{'X-Tolvex-Token':tok}});showText(r.ok?await r.text():'HTTP '+r.status)};
async function hostAction(action,question){if(!confirm(question))return;const j=await api('/api/host',{action});if(j)$('opresult').textContent=j.result}
$('restart').onclick=()=>hostAction('restart','重启框架？插件与账号连接会断开，片刻后自动恢复。');
$('stop').onclick=()=>hostAction('stop','关闭框架？关闭后网页控制台也无法再连接，需要在主机上重新启动。');
$('tokin').onkeydown=e=>{if(e.key=='Enter')$('tokok').click()};
$('tokok').onclick=()=>{tok=$('tokin').value.trim();if(!tok)return;sessionStorage.setItem('tok',tok);$('tokdlg').close();start()};
document.body.addEventListener('click',async e=>{const t=e.target.closest('[data-chip],[data-seq],[data-acc],[data-edit],[data-plug],[data-upd],[data-export],[data-logfile]');if(!t)return;
  if(t.dataset.export)return download('/api/account/export?id='+encodeURIComponent(t.dataset.export),'QQ'+t.dataset.export+'.json');
  if(t.dataset.logfile){e.preventDefault();return download('/api/logfile?name='+encodeURIComponent(t.dataset.logfile),t.dataset.logfile)}
  if(t.dataset.chip){chip=+t.dataset.chip;document.querySelectorAll('.chip').forEach((c,i)=>c.classList.toggle('on',i==chip));redrawLines()}
  else if(t.dataset.seq){const l=lines.find(x=>x.seq==t.dataset.seq);if(l)showText('时间：'+l.time+'\n来源：'+l.source+'\n类型：'+l.tag+'\n\n'+l.text)}
  else if(t.dataset.acc){if(t.dataset.act=='delete'&&!confirm('确定删除该账号配置吗？此操作不可恢复。'))return;api('/api/account',{id:t.dataset.acc,action:t.dataset.act})}
  else if(t.dataset.edit)openId(t.dataset.edit);
  else if(t.dataset.plug){const n=t.dataset.plug;if(t.dataset.act=='uninstall'&&!confirm('确认要卸载插件《'+n+'》吗？\n卸载会连同插件数据也一同删除！此操作不可恢复。'))return;api('/api/plugin',{name:n,action:t.dataset.act})}
  else if(t.dataset.upd){updating=t.dataset.upd;$('updatefile').click()}});
function openId(id){const a=S&&S.accounts.find(x=>x.id==id);editing=a?id:'';$('idtitle').textContent=a?'修改账号':'添加账号';
  $('idqq').value=a?a.id:'';$('idip').value=a?a.ip:'127.0.0.1';$('idport').value=a?a.port:3001;$('idkey').value=a?a.key:'';$('iderr').textContent='';$('iddlg').showModal()}
$('addacc').onclick=()=>openId('');$('idcancel').onclick=()=>$('iddlg').close();
$('idok').onclick=async()=>{const r=await fetch('/api/account/save',{method:'POST',headers:{'X-Tolvex-Token':tok,'Content-Type':'application/json'},
  body:JSON.stringify({editing,qq:$('idqq').value,ip:$('idip').value,port:String($('idport').value),key:$('idkey').value})});const j=await r.json();
  if(r.ok){draw(j);$('iddlg').close()}else $('iderr').textContent=j.error};
async function upload(file,update){if(!file)return;const q='/api/upload?file='+encodeURIComponent(file.name)+(update?'&update='+encodeURIComponent(update):'');await api(q,await file.arrayBuffer(),true)}
$('importfile').onchange=e=>{upload(e.target.files[0],'');e.target.value=''};$('updatefile').onchange=e=>{upload(e.target.files[0],updating);e.target.value=''};
let dragged=null;
$('plugs').addEventListener('dragstart',e=>{dragged=e.target.closest('.plug');dragged.classList.add('drag');e.dataTransfer.effectAllowed='move';e.dataTransfer.setData('text/plain',dragged.dataset.name)});
$('plugs').addEventListener('dragover',e=>{const c=e.target.closest('.plug');if(!c||!dragged)return;e.preventDefault();document.querySelectorAll('.plug').forEach(p=>p.classList.toggle('over',p==c))});
$('plugs').addEventListener('drop',e=>{e.preventDefault();const c=e.target.closest('.plug');if(!c||!dragged||c==dragged)return;
  const n=names.slice(),from=+dragged.dataset.i,to=+c.dataset.i;n.splice(to,0,n.splice(from,1)[0]);api('/api/order',{names:n,moved:dragged.dataset.name})});
$('plugs').addEventListener('dragend',()=>{dragged=null;document.querySelectorAll('.plug').forEach(p=>p.classList.remove('drag','over'))});
document.body.addEventListener('change',e=>{const t=e.target;if(t.dataset.sw)api('/api/switch',{label:t.dataset.sw,on:t.checked});
  if(t.dataset.field)api('/api/settings',{[t.dataset.field]:t.value});
  if(t.dataset.num)api('/api/settings',{numbers:{[t.dataset.num]:t.value}})});
async function live(){
  try{const r=await fetch('/api/events?after='+next,{headers:{'X-Tolvex-Token':tok}});if(!r.ok)throw new Error('HTTP '+r.status);
    $('live').textContent='● 实时';const rd=r.body.getReader(),dec=new TextDecoder();let buf='';
    for(;;){const {value,done}=await rd.read();if(done)break;buf+=dec.decode(value,{stream:true});let k;
      while((k=buf.indexOf('\n\n'))>=0){const msg=buf.slice(0,k);buf=buf.slice(k+2);let ev='',data='';
        for(const ln of msg.split('\n')){if(ln.startsWith('event: '))ev=ln.slice(7);else if(ln.startsWith('data: '))data+=ln.slice(6)}
        if(ev=='log')takeLog(JSON.parse(data));else if(ev=='state')draw(JSON.parse(data))}}}
  catch(e){}
  $('live').textContent='○ 重连中…';try{takeLog(await api('/api/log?after='+next));await api('/api/state')}catch(e){}
  setTimeout(live,1500)}
let started=false;
function start(){api('/api/state').then(s=>{if(!s)return;if(started)return;started=true;return api('/api/log?after=0').then(j=>{takeLog(j);live()})})}
if(tok)start();else askToken('')
</script></body></html>
)HTML";
}
