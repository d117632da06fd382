// The console's single page: no framework and nothing fetched from
// elsewhere, so that it works without internet. The token comes in the
// address's fragment (never sent to the server by the browser), is kept for
// the tab, and goes with every request in a header.
#include "ui/web/web_console.h"

const char* hx_web_page() {
  return R"HTML(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>Tolvex框架 · 网页控制台</title>
<style>
:root{--bg:#eef2f7;--card:#fff;--soft:#eaf1fd;--text:#1f2937;--muted:#6b7280;--accent:#3b82f6;--line:#e5e7eb;--danger:#ef4444}
*{box-sizing:border-box}body{margin:0;font:14px "Microsoft YaHei","PingFang SC","Noto Sans CJK SC",sans-serif;background:var(--bg);color:var(--text)}
header{display:flex;align-items:center;gap:16px;background:var(--card);padding:10px 20px;border-bottom:1px solid var(--line)}
.logo{width:28px;height:28px;border-radius:9px;background:var(--accent);color:#fff;font-weight:700;display:grid;place-items:center}
nav button{border:0;background:none;font-size:15px;padding:8px 14px;color:var(--muted);cursor:pointer;border-bottom:3px solid transparent}
nav button.on{color:var(--accent);font-weight:700;border-color:var(--accent)}
#status{margin-left:auto;color:var(--muted);font-size:12px}
main{padding:16px 20px}section{display:none}section.on{display:block}
.card{background:var(--card);border:1px solid var(--line);border-radius:14px;padding:12px 16px;margin-bottom:10px}
#log{height:calc(100vh - 170px);overflow:auto;font:12px/1.6 Consolas,"Noto Sans Mono CJK SC",monospace}
.l7{color:var(--danger)}.src{color:var(--accent)}.time{color:var(--muted)}
table{border-collapse:collapse;width:100%}th,td{text-align:left;padding:6px 8px;border-bottom:1px solid var(--line);white-space:nowrap}
th{color:var(--muted);font-weight:400}
button.b{border:1px solid var(--line);background:var(--soft);border-radius:9px;padding:4px 12px;cursor:pointer}
button.p{background:var(--accent);color:#fff;border-color:var(--accent)}
.plug{display:flex;align-items:center;gap:12px}.pos{width:30px;height:30px;border-radius:50%;background:var(--soft);color:var(--accent);display:grid;place-items:center;font-weight:700}
.grow{flex:1}.muted{color:var(--muted);font-size:12px}.badge{background:var(--soft);border-radius:10px;padding:2px 8px;font-size:12px;color:var(--muted)}
.sw{display:flex;justify-content:space-between;align-items:center;padding:6px 0}
#err{color:var(--danger)}
</style></head><body>
<header><div class="logo">T</div><b>Tolvex框架</b><span class="badge">8.0</span>
<nav><button data-p="log" class="on">日志</button><button data-p="acc">账号</button><button data-p="app">应用</button><button data-p="set">设置</button></nav>
<span id="status"></span></header>
<main><div id="err"></div>
<section id="log" class="card on"></section>
<section id="acc"><div class="card"><table><thead id="acch"></thead><tbody id="accb"></tbody></table></div></section>
<section id="app"><div id="plugs"></div></section>
<section id="set"><div class="card" id="sws"></div></section>
</main>
<script>
const h=location.hash.match(/token=([0-9a-f]+)/);if(h){sessionStorage.setItem('tok',h[1]);history.replaceState(null,'',location.pathname)}
const tok=sessionStorage.getItem('tok')||'';
const $=id=>document.getElementById(id);
function esc(s){return String(s).replace(/[&<>"]/g,c=>({'&':'&amp;','<':'&lt;','>':'&gt;','"':'&quot;'}[c]))}
async function api(path,body){
  const r=await fetch(path,{method:body?'POST':'GET',headers:{'X-Tolvex-Token':tok,'Content-Type':'application/json'},body:body?JSON.stringify(body):undefined});
  const j=await r.json().catch(()=>({error:'HTTP '+r.status}));
  $('err').textContent=r.ok?'':(j.error||('HTTP '+r.status));
  if(r.ok&&j.plugins)draw(j);return j}
document.querySelectorAll('nav button').forEach(b=>b.onclick=()=>{
  document.querySelectorAll('nav button,section').forEach(e=>e.classList.remove('on'));b.classList.add('on');$(b.dataset.p).classList.add('on')});
function draw(s){
  $('status').textContent=s.status;document.title=s.title;
  $('acch').innerHTML='<tr>'+s.accountColumns.map(c=>'<th>'+esc(c)+'</th>').join('')+'<th></th></tr>';
  $('accb').innerHTML=s.accounts.map(a=>'<tr>'+a.cells.map(c=>'<td>'+esc(c)+'</td>').join('')+
    '<td><button class="b'+(a.online?'':' p')+'" data-acc="'+esc(a.id)+'" data-act="'+(a.online?'logout':'login')+'">'+(a.online?'登出':'登录')+'</button></td></tr>').join('');
  const names=s.plugins.map(p=>p.name);
  $('plugs').innerHTML=s.plugins.map((p,i)=>'<div class="card plug"><div class="pos">'+(i+1)+'</div><div class="grow"><b>'+esc(p.name)+
    '</b><div class="muted">'+esc(p.second)+'</div></div><span class="badge">'+esc(p.badge)+'</span><span class="muted">'+esc(p.status)+
    '</span><button class="b" data-up="'+i+'">上移</button><button class="b'+(p.enabled?'':' p')+'" data-plug="'+esc(p.name)+'" data-act="'+
    (p.enabled?'disable':'enable')+'">'+(p.enabled?'禁用':'启用')+'</button></div>').join('');
  $('plugs').dataset.names=JSON.stringify(names);
  $('sws').innerHTML=s.switches.map(w=>'<label class="sw">'+esc(w.label)+'<input type="checkbox" data-sw="'+esc(w.label)+'"'+(w.on?' checked':'')+'></label>').join('')}
document.body.addEventListener('click',e=>{const t=e.target;
  if(t.dataset.acc)api('/api/account',{id:t.dataset.acc,action:t.dataset.act});
  if(t.dataset.plug)api('/api/plugin',{name:t.dataset.plug,action:t.dataset.act});
  if(t.dataset.up){const i=+t.dataset.up;if(i>0){const n=JSON.parse($('plugs').dataset.names);[n[i-1],n[i]]=[n[i],n[i-1]];api('/api/order',{names:n})}}});
document.body.addEventListener('change',e=>{if(e.target.dataset.sw)api('/api/switch',{label:e.target.dataset.sw,on:e.target.checked})});
let next=0;
async function poll(){try{const j=await api('/api/log?after='+next);if(j.lines){const box=$('log'),end=box.scrollTop+box.clientHeight>=box.scrollHeight-4;
  for(const l of j.lines){const d=document.createElement('div');d.className='l'+l.level;
    d.innerHTML='<span class="time">'+esc(l.time)+'</span> <span class="src">['+esc(l.source)+']</span> '+esc(l.tag)+' '+esc(l.text);box.appendChild(d)}
  while(box.childElementCount>2000)box.firstChild.remove();if(end)box.scrollTop=box.scrollHeight;next=j.next}}catch(e){}
  setTimeout(poll,1000)}
api('/api/state');setInterval(()=>api('/api/state'),3000);poll();
</script></body></html>
)HTML";
}
